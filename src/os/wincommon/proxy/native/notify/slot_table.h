// The callback manager's table of registrations and the one lock guarding
// it. Every operation takes the lock itself (it is recursive, so a callback
// may call back in); none sends a request. The lock is private to the
// process, so a critical section: no kernel round trip per dispatched entry.
//
// A slot runs free -> taken (Take) -> committed (Commit) -> unregistering
// (BeginUnregister: ready 0) -> unregistered and cleared (EndUnregister).
//
// A cleared slot is not free for the next registration while a wait that
// was in the driver when it was cleared has not been dispatched: that
// reply may still name the cookie for the registration that held it, and
// must not reach one that took the cookie since. The reply's end gives such
// slots back; no pass over the table is ever made.
//
// Every operation costs the same whatever the number of registrations: the
// free slots are a bitmap searched from the cursor, and the table's storage
// doubles when it must grow (the capacity clients see still grows by 16).
//
// Callbacks never get a pointer into the table: growth moves it. They get a
// copy taken under the lock, whose block pointer is the slot's own.
#pragma once

#include <atomic>

#include "../lock.h"
#include "../include/zolproxy.h"
#include "../platform.h"
#include "free_slots.h"
#include "worker_thread.h"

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

  // Register: a free slot (growing the table when none is), then the commit
  // of the caller's finished record, which gives it a serial of its own.
  // Commit fails when an Unregister of the cookie came in meanwhile; the
  // slot then stays taken until the caller gives it back. GiveBack returns
  // a taken slot without any callback.
  HRESULT Take(uint32_t* index);
  bool Commit(const CallbackSlot& record);
  void GiveBack(uint32_t index);

  // Unregister: Begin stops dispatch to the slot and copies it out (only
  // while it holds the registration of `serial`, when one is given); End
  // marks it unregistered and clears it.
  // *held is the serial of the registration it stops.
  HRESULT BeginUnregister(uint32_t cookie, uint32_t serial, CallbackSlot* copy, uint32_t* held);
  void EndUnregister(uint32_t cookie);

  // The registration id of a cookie in use, and the serial of a committed
  // one; 0 for none.
  uint32_t RegistrationIdOf(uint32_t cookie);
  uint32_t SerialOf(uint32_t cookie);

  // The worker's pass: a wait goes to the driver, a dispatch check per entry
  // (a copy of a dispatchable slot, while `self` is the table's dispatching
  // thread), the end of that Notify (a store, no lock), and the end of the
  // reply. A Notify's end is told to whoever waits for it at the worker's
  // next step under the lock, the next entry's check or the reply's end,
  // which follow at once.
  void WaitBegins();
  bool BeginNotify(uint32_t cookie, DWORD self, CallbackSlot* copy);
  void EndNotify() { notifying_.store(0, std::memory_order_release); }
  void WaitEnds();

  // Waits until no Notify for the cookie is running on another thread: for
  // the worker's progress or its end. Gives up at once where waiting could
  // never end: on the notifying thread itself, or while the caller holds
  // the lock.
  void AwaitNotify(uint32_t cookie);

  // The worker that dispatches (the table keeps a reference until the next
  // one), and the end of its dispatching.
  void SetWorker(WorkerThread* worker);
  void StopDispatch();

  uint32_t capacity();

 private:
  friend class Locked<SlotTable>;
  // Out of line, but for the worker's check of each entry.
  void Enter();
  void Leave();
  void EnterInLine() {
    lock_.Enter();
    ++depth_;
  }
  void LeaveInLine() {
    --depth_;
    lock_.Leave();
  }
  bool Grow();
  void TellNotifyEnded() {
    if (worker_ && worker_->Waited()) worker_->WakeAll();
  }
  void Clear(uint32_t index);
  void Release(uint32_t index);  // a cleared slot back to the free ones, now or at the reply's end

  RecursiveLock lock_;
  uint32_t depth_ = 0;  // how often the owner has taken the lock
  CallbackSlot* slots_ = nullptr;
  uint32_t* serials_ = nullptr;  // the registration each committed slot holds
  uint32_t allocated_ = 0;       // slots of storage
  uint32_t cursor_ = 1;
  uint32_t capacity_ = 0;
  uint32_t next_serial_ = 0;
  FreeSlots free_;
  // Cleared while a wait was in the driver; free at that reply's end.
  uint32_t* held_ = nullptr;
  uint32_t held_count_ = 0, held_capacity_ = 0;
  bool wait_out_ = false;
  DWORD dispatcher_ = 0;
  WorkerThread* worker_ = nullptr;
  // The cookie whose callback the worker is in, and the worker's id; set
  // under the lock by BeginNotify, cleared by EndNotify alone.
  std::atomic<uint32_t> notifying_{0};
  std::atomic<DWORD> notifier_{0};
};

}  // namespace zol
