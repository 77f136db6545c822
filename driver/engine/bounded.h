/*
 * Bounded views of a request and of a reply buffer: every read and write of
 * the engine goes through them, so no word is loaded beyond a request's
 * length and nothing is stored beyond the bytes a client offered, whatever a
 * layout or a length word says. Out of range, a read answers 0 (or null) and
 * a write does nothing.
 */
#ifndef ZOLDRV_ENGINE_BOUNDED_H
#define ZOLDRV_ENGINE_BOUNDED_H

#include <stddef.h>
#include <stdint.h>

#include "protocol/protocol.h"

namespace zoldrv {

inline bool Within(uint32_t size, uint32_t offset, uint32_t n) { return offset <= size && n <= size - offset; }

struct In {
  const uint8_t* bytes;
  uint32_t size;

  uint32_t Word(uint32_t offset) const { return Within(size, offset, 4) ? zolproto::Load32(bytes, offset) : 0; }
  // The `n` bytes at `offset`, or null when they are not all inside.
  const uint8_t* At(uint32_t offset, uint32_t n) const { return Within(size, offset, n) ? bytes + offset : nullptr; }
  uint8_t Byte(uint32_t offset) const { return Within(size, offset, 1) ? bytes[offset] : 0; }
};

struct Out {
  uint8_t* bytes;
  uint32_t size;

  void Word(uint32_t offset, uint32_t value) const {
    if (Within(size, offset, 4)) zolproto::Store32(bytes, offset, value);
  }
  void Byte(uint32_t offset, uint8_t value) const {
    if (Within(size, offset, 1)) bytes[offset] = value;
  }
  void Zero(uint32_t offset, uint32_t n) const {
    if (Within(size, offset, n)) __builtin_memset(bytes + offset, 0, n);
  }
  void Copy(uint32_t offset, const void* from, uint32_t n) const {
    if (from && Within(size, offset, n)) __builtin_memmove(bytes + offset, from, n);
  }
};

}  // namespace zoldrv

#endif
