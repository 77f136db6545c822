// The records the interfaces exchange, as the wire carries them.
#pragma once

#include <cstddef>

#include "../channel/protocol.h"
#include "../include/zolproxy.h"

namespace zol {

// The public header's records are the protocol's, size for size.
static_assert(sizeof(PluginBlock) == zolproto::kPluginBlockSize);
static_assert(sizeof(ManagerBlock) == zolproto::kManagerBlockSize);
static_assert(sizeof(ManagerRecord) == zolproto::kManagerRecordSize);
static_assert(sizeof(FourWordBlock) == zolproto::kFourWordBlockSize);
static_assert(sizeof(SixWordBlock) == zolproto::kSixWordBlockSize);
static_assert(sizeof(ThirteenWordBlock) == zolproto::kThirteenWordBlockSize);
static_assert(sizeof(SixteenWordBlock) == zolproto::kSixteenWordBlockSize);
static_assert(sizeof(WordPair) == zolproto::kWordPairSize);
static_assert(sizeof(DataSelector) == zolproto::kSelectorSize);
static_assert(sizeof(PluginListEntry) == zolproto::kEntrySize &&
              offsetof(PluginListEntry, tag) == zolproto::kEntryTag &&
              offsetof(PluginListEntry, plugin) == zolproto::kEntryPlugin);
static_assert(sizeof(GUID) == zolproto::kGuidSize);
static_assert(sizeof(CallbackSlot) == 13 * 4 && offsetof(CallbackSlot, index) == 48);

}  // namespace zol
