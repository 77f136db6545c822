// The module's private heap, from which the buffers of variable-size
// requests and replies come: made at process attach, destroyed at detach.
#pragma once

#include "platform.h"

namespace zol {

// The private heap of the module (created at process attach); null until then
// or when its creation failed, and every heap request then fails.
HANDLE PrivateHeap();
void SetPrivateHeap(HANDLE heap);

// A request or reply buffer from the private heap, freed on scope exit. It is
// exactly the size asked, so that an overrun by even one byte is one the
// heap checker sees.
class HeapBlock {
 public:
  HeapBlock() = default;
  explicit HeapBlock(uint32_t size) { Allocate(size); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  ~HeapBlock() { Free(); }

  bool Allocate(uint32_t size) {
    HANDLE heap = PrivateHeap();
    p_ = heap ? static_cast<uint8_t*>(HeapAlloc(heap, 0, size)) : nullptr;
    return p_ != nullptr;
  }
  void Free() {
    if (p_) HeapFree(PrivateHeap(), 0, p_);
    p_ = nullptr;
  }
  uint8_t* data() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  uint8_t* p_ = nullptr;
};

// Request then reply from the private heap, both or neither: a failed second
// allocation gives the first one back at once, so nothing is ever sent half
// allocated. Freed request first, then reply.
class HeapPair {
 public:
  HeapPair(uint32_t requestSize, uint32_t replySize) {
    if (request_.Allocate(requestSize) && !reply_.Allocate(replySize)) request_.Free();
  }
  ~HeapPair() {
    request_.Free();
    reply_.Free();
  }
  bool Ok() const { return request_ && reply_; }
  HeapBlock& request() { return request_; }
  HeapBlock& reply() { return reply_; }

 private:
  HeapBlock request_;
  HeapBlock reply_;
};

}  // namespace zol
