// The callback manager's table of registrations and the one lock guarding
// it. Every operation takes the lock itself (it is recursive, so a callback
// may call back in); none sends a request. The lock is private to the
// process, so a critical section: no kernel round trip per dispatched entry.
//
// A slot runs free -> taken (Take) -> committed (Commit) -> unregistering
// (BeginUnregister: ready 0) -> unregistered (EndUnregister: active 0) ->
// free again when cleared, at once or, while a worker pass may use it (busy),
// by the flush that ends the pass.
//
// Callbacks never get a pointer into the table: growth moves it. They get a
// copy taken under the mutex, whose block pointer is the slot's own.
#pragma once

#include <atomic>

#include "../core/lock.h"
#include "../include/zolproxy.h"
#include "../platform.h"

namespace zol {

class SlotTable {
 public:
  static constexpr uint32_t kInitialSlots = 32;
  static constexpr uint32_t kGrowth = 16;

  SlotTable();
  ~SlotTable();
  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;

  // False when the table could not be had.
  bool ok() const { return slots_ != nullptr; }

  // Register: a free slot (growing the table when all are taken), then the
  // commit of the caller's finished record. Commit fails, clearing the slot,
  // when an Unregister of the cookie came in meanwhile. Abandon gives a
  // taken slot back without any callback.
  HRESULT Take(uint32_t* index);
  bool Commit(const CallbackSlot& record);
  void Abandon(uint32_t index);

  // Unregister: Begin stops dispatch to the slot and copies it out; End marks
  // it unregistered and clears it unless a worker pass may still use it.
  HRESULT BeginUnregister(uint32_t cookie, CallbackSlot* copy);
  void EndUnregister(uint32_t cookie);

  // The registration id of a cookie in use; 0 for none.
  uint32_t RegistrationIdOf(uint32_t cookie);

  // The worker's pass: the busy mark, one dispatch check per entry (a copy
  // of a dispatchable slot, while `self` is the table's worker: the caller
  // reads its thread id once per pass), the end of that dispatch (a store,
  // no lock), and the flush.
  void MarkBusy();
  bool BeginNotify(uint32_t cookie, DWORD self, CallbackSlot* copy);
  void EndNotify() { notifying_.store(0, std::memory_order_release); }
  void Flush();

  // Waits until no Notify for the cookie is running on another thread. Gives
  // up at once where waiting could never end: on the notifying thread itself,
  // or while the caller holds the lock.
  void AwaitNotify(uint32_t cookie);

  // The thread allowed to dispatch; 0 when none (no worker, or destroyed).
  void SetWorker(DWORD threadId);

  uint32_t capacity();

 private:
  friend class Locked<SlotTable>;
  // Out of line, but for the worker's check of each entry.
  void Enter();
  void Leave();
  void EnterInLine() {
    lock_.Enter();
    if (++depth_ == 1) owner_.store(CurrentThreadId(), std::memory_order_relaxed);
  }
  void LeaveInLine() {
    if (--depth_ == 0) owner_.store(0, std::memory_order_relaxed);
    lock_.Leave();
  }
  void Clear(uint32_t index);

  RecursiveLock lock_;
  std::atomic<DWORD> owner_{0};  // the thread holding the lock, 0 when free
  uint32_t depth_ = 0;           // how often the owner has taken it
  CallbackSlot* slots_ = nullptr;
  uint32_t cursor_ = 1;
  uint32_t capacity_ = 0;
  DWORD worker_ = 0;
  // The cookie whose callback the worker is in, and the worker's id; set
  // under the lock by BeginNotify, cleared by EndNotify alone.
  std::atomic<uint32_t> notifying_{0};
  std::atomic<DWORD> notifier_{0};
};

}  // namespace zol
