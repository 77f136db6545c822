#include "slot_table.h"

#include <cstring>

#include "global_block.h"

namespace zol {

namespace {

// Taken but not yet committed: its Register still owns the slot, so nothing
// else clears it. The commit writes the index, and a cookie is at least 1.
bool Pending(const CallbackSlot& s) { return s.inUse && s.index == 0; }

bool Dispatchable(const CallbackSlot& s) { return s.inUse && s.ready && s.active && s.callback && s.registrationId; }

CallbackSlot* AllocateSlots(uint32_t count) {
  return static_cast<CallbackSlot*>(GlobalZeroed(uint64_t(count) * sizeof(CallbackSlot)));
}

void FreeBlock(void* block) { delete[] static_cast<uint8_t*>(block); }

}  // namespace

// The lock lives as long as the table, so the table is guarded whether or
// not a worker runs.
SlotTable::SlotTable() : slots_(AllocateSlots(kInitialSlots)) {
  if (!slots_) return;
  capacity_ = kInitialSlots;
  slots_[0].inUse = 1;  // never handed out: cookie 0 means none
}

SlotTable::~SlotTable() {
  // No callback can reach a slot any more, so the blocks go with the table.
  for (uint32_t i = 1; i < capacity_; ++i)
    if (slots_[i].inUse) FreeBlock(slots_[i].block);
  GlobalRelease(slots_);
}

[[gnu::noinline]] void SlotTable::Enter() { EnterInLine(); }
[[gnu::noinline]] void SlotTable::Leave() { LeaveInLine(); }

HRESULT SlotTable::Take(uint32_t* index) {
  Locked guard(*this);
  if (cursor_ > capacity_ - 1) return E_FAIL;
  uint32_t taken = capacity_;
  for (uint32_t n = 0; n < capacity_ && taken == capacity_; ++n) {
    uint32_t i = (cursor_ + n) % capacity_;
    if (!slots_[i].inUse) taken = i;
  }
  if (taken < capacity_) {
    cursor_ = (taken + 1) % capacity_;
  } else {
    CallbackSlot* grown = AllocateSlots(capacity_ + kGrowth);
    if (!grown) return E_OUTOFMEMORY;
    std::memcpy(grown, slots_, capacity_ * sizeof(CallbackSlot));
    GlobalRelease(slots_);
    slots_ = grown;
    cursor_ = capacity_ + 1;
    capacity_ += kGrowth;
  }
  CallbackSlot& slot = slots_[taken];
  slot = CallbackSlot{};
  slot.inUse = slot.busy = slot.active = 1;
  *index = taken;
  return S_OK;
}

bool SlotTable::Commit(const CallbackSlot& record) {
  Locked guard(*this);
  CallbackSlot& slot = slots_[record.index];
  if (slot.active) {
    slot = record;
    return true;
  }
  slot = CallbackSlot{};  // pending slots hold no callback and no block
  return false;
}

void SlotTable::Abandon(uint32_t index) {
  Locked guard(*this);
  slots_[index] = CallbackSlot{};
}

HRESULT SlotTable::BeginUnregister(uint32_t cookie, CallbackSlot* copy) {
  Locked guard(*this);
  if (cookie == 0 || cookie >= capacity_) return E_FAIL;
  CallbackSlot& slot = slots_[cookie];
  // Refused: a free slot, one already unregistered, and a committed one that
  // another Unregister is talking to the driver about.
  if (!slot.inUse || !slot.active || !(slot.ready || Pending(slot))) return E_FAIL;
  slot.ready = 0;
  *copy = slot;
  return S_OK;
}

void SlotTable::EndUnregister(uint32_t cookie) {
  Locked guard(*this);
  CallbackSlot& slot = slots_[cookie];
  if (!slot.inUse) return;  // a pending slot whose Register gave it back meanwhile
  slot.ready = 1;
  slot.active = 0;
  if (!slot.busy && !Pending(slot)) Clear(cookie);
}

uint32_t SlotTable::RegistrationIdOf(uint32_t cookie) {
  Locked guard(*this);
  if (cookie == 0 || cookie >= capacity_ || !slots_[cookie].inUse) return 0;
  return slots_[cookie].registrationId;
}

void SlotTable::MarkBusy() {
  Locked guard(*this);
  for (uint32_t i = 1; i < capacity_; ++i)
    if (slots_[i].inUse) slots_[i].busy = 1;
}

bool SlotTable::BeginNotify(uint32_t cookie, DWORD self, CallbackSlot* copy) {
  EnterInLine();
  const bool ok = worker_ != 0 && worker_ == self && cookie != 0 && cookie < capacity_ && Dispatchable(slots_[cookie]);
  if (ok) {
    *copy = slots_[cookie];
    notifier_.store(self, std::memory_order_relaxed);
    notifying_.store(cookie, std::memory_order_release);
  }
  LeaveInLine();
  return ok;
}

void SlotTable::Flush() {
  Locked guard(*this);
  // Index by index, re-reading the table: a release callback may grow it.
  for (uint32_t i = 1; i < capacity_; ++i) {
    if (!slots_[i].inUse) continue;
    slots_[i].busy = 0;
    if (!slots_[i].active && slots_[i].ready && !Pending(slots_[i])) Clear(i);
  }
}

void SlotTable::AwaitNotify(uint32_t cookie) {
  // The Notify began before the slot stopped being dispatchable (its check
  // and this caller's first step both took the lock) and ends soon; polling
  // keeps the lock free for the worker meanwhile.
  const DWORD self = CurrentThreadId();
  if (owner_.load(std::memory_order_relaxed) == self) return;
  while (notifying_.load(std::memory_order_acquire) == cookie && notifier_.load(std::memory_order_relaxed) != self)
    Sleep(1);
}

void SlotTable::SetWorker(DWORD threadId) {
  Locked guard(*this);
  worker_ = threadId;
}

uint32_t SlotTable::capacity() {
  Locked guard(*this);
  return capacity_;
}

// Mutex held. The record is zeroed before its callback runs, so a callback
// that registers again on this thread finds the slot free.
void SlotTable::Clear(uint32_t index) {
  CallbackSlot copy = slots_[index];
  if (!copy.inUse) return;
  slots_[index] = CallbackSlot{};
  if (copy.callback) copy.callback(ReasonRelease, &copy, copy.block);
  FreeBlock(copy.block);
}

}  // namespace zol
