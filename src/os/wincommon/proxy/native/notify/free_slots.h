// Which slots of the table a registration may take: one bit a slot, and one
// summary bit for each word of them that has a bit set, so a search from the
// cursor skips 1,024 taken slots a step whatever the table's size.
#pragma once

#include <cstdint>

namespace zol {

class FreeSlots {
 public:
  FreeSlots() = default;
  ~FreeSlots();
  FreeSlots(const FreeSlots&) = delete;
  FreeSlots& operator=(const FreeSlots&) = delete;

  // Room for `slots` bits; new bits start clear. False when it cannot be had
  // (nothing changes then).
  bool Reserve(uint32_t slots);

  void Set(uint32_t i) {
    words_[i / 32] |= 1u << (i % 32);
    summary_[i / 1024] |= 1u << (i / 32 % 32);
  }
  void Clear(uint32_t i) {
    uint32_t& w = words_[i / 32];
    w &= ~(1u << (i % 32));
    if (w == 0) summary_[i / 1024] &= ~(1u << (i / 32 % 32));
  }

  // The first set bit at or after `from` below `end`, else the first below
  // `from`; `end` when none is set.
  uint32_t FindFrom(uint32_t from, uint32_t end) const;

 private:
  // The first set bit in [from, end); end if none.
  uint32_t FindIn(uint32_t from, uint32_t end) const;

  uint32_t* words_ = nullptr;
  uint32_t* summary_ = nullptr;
  uint32_t words_capacity_ = 0;  // in words of 32 bits; a multiple of 32
};

}  // namespace zol
