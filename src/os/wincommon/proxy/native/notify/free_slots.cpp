#include "free_slots.h"

#include <cstring>
#include <new>

namespace zol {

namespace {

uint32_t LowestBit(uint32_t w) { return static_cast<uint32_t>(__builtin_ctz(w)); }

}  // namespace

FreeSlots::~FreeSlots() {
  delete[] words_;
  delete[] summary_;
}

// Doubling, so the copies add up to a constant per slot.
bool FreeSlots::Reserve(uint32_t slots) {
  const uint32_t needed = (slots + 31) / 32;
  if (needed <= words_capacity_) return true;
  uint32_t capacity = words_capacity_ ? words_capacity_ : 32;
  while (capacity < needed) capacity *= 2;
  auto* words = new (std::nothrow) uint32_t[capacity]();
  auto* summary = new (std::nothrow) uint32_t[capacity / 32]();
  if (!words || !summary) {
    delete[] words;
    delete[] summary;
    return false;
  }
  if (words_) {
    std::memcpy(words, words_, words_capacity_ * sizeof(uint32_t));
    std::memcpy(summary, summary_, words_capacity_ / 32 * sizeof(uint32_t));
  }
  delete[] words_;
  delete[] summary_;
  words_ = words;
  summary_ = summary;
  words_capacity_ = capacity;
  return true;
}

uint32_t FreeSlots::FindIn(uint32_t from, uint32_t end) const {
  if (from >= end) return end;
  // The rest of from's word, then whole words by their summary bits.
  uint32_t word = from / 32;
  uint32_t bits = words_[word] & (~0u << (from % 32));
  if (bits) {
    const uint32_t i = word * 32 + LowestBit(bits);
    return i < end ? i : end;
  }
  const uint32_t endWord = (end + 31) / 32;
  for (++word; word < endWord;) {
    uint32_t marks = summary_[word / 32] & (~0u << (word % 32));
    if (!marks) {
      word = (word / 32 + 1) * 32;
      continue;
    }
    const uint32_t at = word / 32 * 32 + LowestBit(marks);
    if (at >= endWord) break;
    const uint32_t i = at * 32 + LowestBit(words_[at]);
    return i < end ? i : end;
  }
  return end;
}

uint32_t FreeSlots::FindFrom(uint32_t from, uint32_t end) const {
  uint32_t i = FindIn(from, end);
  if (i != end) return i;
  i = FindIn(0, from < end ? from : end);
  return i < from ? i : end;
}

}  // namespace zol
