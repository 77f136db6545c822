// The records the interfaces exchange, as the wire carries them.
#pragma once

#include "../include/zolproxy.h"

namespace zol {

static_assert(sizeof(PluginBlock) == 2472);
static_assert(sizeof(ManagerBlock) == 2176);
static_assert(sizeof(ManagerRecord) == 180);
static_assert(sizeof(FourWordBlock) == 16);
static_assert(sizeof(SixWordBlock) == 24);
static_assert(sizeof(ThirteenWordBlock) == 52);
static_assert(sizeof(SixteenWordBlock) == 64);
static_assert(sizeof(WordPair) == 8);
static_assert(sizeof(DataSelector) == 16);
static_assert(sizeof(PluginListEntry) == 8 && offsetof(PluginListEntry, plugin) == 4);
static_assert(sizeof(GUID) == 16);
static_assert(sizeof(CallbackSlot) == 13 * 4 && offsetof(CallbackSlot, index) == 48);

// An IFF chunk's total length: the big-endian data length at offset 4, plus
// the 8 header bytes, plus a pad byte when odd. Wider than 32 bits on purpose:
// a length near 4 GB must be refused, not wrapped.
inline uint64_t IffChunkLength(const void* chunk) {
  const uint8_t* p = static_cast<const uint8_t*>(chunk) + 4;
  uint64_t length = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
  return (length + 8 + 1) & ~uint64_t(1);
}

}  // namespace zol
