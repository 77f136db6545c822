// The wire toolkit: bounded writers and readers for request and reply bytes.
//
// The rule for replies, kept in one place (Reply): a stub reads only bytes the
// driver delivered. A status word that did not arrive reads as E_FAIL, any
// other word that did not arrive reads as its fallback (0 unless the caller
// says otherwise), and a copy-back copies only delivered bytes, leaving the
// rest of the caller's memory as it was. A failed DeviceIoControl delivers
// nothing.
#pragma once

#include <cstring>

#include "../platform.h"
#include "protocol.h"

namespace zol {

// Little-endian 32-bit words; the library is x86-only, so a memcpy is the
// whole conversion, but it keeps unaligned offsets defined.
inline uint32_t LoadWord(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreWord(void* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The 32-bit address word that stands for a caller's or proxy's variable.
inline uint32_t AddressWord(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
inline void* FromAddressWord(uint32_t a) { return reinterpret_cast<void*>(static_cast<uintptr_t>(a)); }

// An IFF chunk's total length: the big-endian data length after its type,
// plus the header, plus a pad byte when odd. Wider than 32 bits on purpose:
// a length near 4 GB must be refused, not wrapped.
inline uint64_t IffChunkLength(const void* chunk) {
  const uint64_t length = zolproto::LoadBig32(chunk, 4);
  return (length + zolproto::kChunkHeaderSize + 1) & ~uint64_t(1);
}

// Sums byte counts, refusing any total that does not fit a 32-bit length.
class SizeSum {
 public:
  SizeSum& Add(uint64_t n) {
    total_ += n;
    return *this;
  }
  bool Fits() const { return total_ <= 0xFFFFFFFFull; }
  uint32_t Get() const { return static_cast<uint32_t>(total_); }

 private:
  uint64_t total_ = 0;
};

// Writes words and byte blocks one after another into caller storage. A write
// that does not fit is dropped and remembered; stubs size their buffers from
// the same layout, so Ok() failing is a bug, never outside input.
class Writer {
 public:
  Writer(void* buffer, uint32_t capacity) : p_(static_cast<uint8_t*>(buffer)), cap_(capacity) {}

  Writer& Word(uint32_t v) {
    if (Room(4)) StoreWord(p_ + pos_, v), pos_ += 4;
    return *this;
  }
  Writer& Bytes(const void* src, uint32_t n) {
    if (n && Room(n)) std::memcpy(p_ + pos_, src, n), pos_ += n;
    return *this;
  }
  Writer& Zeros(uint32_t n) {
    if (n && Room(n)) std::memset(p_ + pos_, 0, n), pos_ += n;
    return *this;
  }
  // Passes over bytes the buffer already holds (written once, for good).
  Writer& Skip(uint32_t n) {
    if (Room(n)) pos_ += n;
    return *this;
  }
  template <class T>
  Writer& Record(const T& r) {
    return Bytes(&r, sizeof(T));
  }

  uint32_t size() const { return pos_; }
  const uint8_t* data() const { return p_; }
  bool Ok() const { return !overflow_; }

 private:
  bool Room(uint32_t n) {
    if (n <= cap_ - pos_) return true;
    overflow_ = true;
    return false;
  }

  uint8_t* p_;
  uint32_t cap_;
  uint32_t pos_ = 0;
  bool overflow_ = false;
};

// A reply as delivered: reads are bounded by the delivered byte count.
class Reply {
 public:
  Reply(const void* data, uint32_t delivered) : p_(static_cast<const uint8_t*>(data)), got_(delivered) {}

  uint32_t delivered() const { return got_; }
  bool Has(uint32_t offset, uint32_t n) const { return offset <= got_ && n <= got_ - offset; }

  HRESULT Status() const { return Has(0, 4) ? static_cast<HRESULT>(LoadWord(p_)) : E_FAIL; }
  uint32_t Word(uint32_t offset, uint32_t fallback = 0) const {
    return Has(offset, 4) ? LoadWord(p_ + offset) : fallback;
  }
  // Copies the delivered part of [offset, offset + n) to dst; answers the
  // number of bytes copied.
  uint32_t CopyTo(uint32_t offset, void* dst, uint32_t n) const {
    if (offset >= got_ || n == 0) return 0;
    uint32_t k = got_ - offset < n ? got_ - offset : n;
    std::memcpy(dst, p_ + offset, k);
    return k;
  }
  // Pointer to delivered bytes; null unless all n are there.
  const uint8_t* Bytes(uint32_t offset, uint32_t n) const { return Has(offset, n) ? p_ + offset : nullptr; }

 private:
  const uint8_t* p_;
  uint32_t got_;
};

}  // namespace zol
