#include "slot_table.h"

#include <cstring>
#include <new>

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

// Grows a plain array of words to `count`, keeping its first `used`.
bool GrowWords(uint32_t** words, uint32_t used, uint32_t count) {
  auto* grown = new (std::nothrow) uint32_t[count]();
  if (!grown) return false;
  if (*words) std::memcpy(grown, *words, used * sizeof(uint32_t));
  delete[] * words;
  *words = grown;
  return true;
}

}  // namespace

// The lock lives as long as the table, so the table is guarded whether or
// not a worker runs.
SlotTable::SlotTable() {
  CallbackSlot* slots = AllocateSlots(kInitialSlots);
  if (!slots || !GrowWords(&serials_, 0, kInitialSlots) || !free_.Reserve(kInitialSlots)) {
    GlobalRelease(slots);
    return;
  }
  slots_ = slots;
  allocated_ = capacity_ = kInitialSlots;
  slots_[0].inUse = 1;  // never handed out: cookie 0 means none
  for (uint32_t i = 1; i < capacity_; ++i) free_.Set(i);
}

SlotTable::~SlotTable() {
  // No callback can reach a slot any more, so the blocks go with the table.
  for (uint32_t i = 1; i < capacity_; ++i)
    if (slots_[i].inUse) FreeBlock(slots_[i].block);
  GlobalRelease(slots_);
  delete[] serials_;
  delete[] held_;
  if (worker_) worker_->Release();
}

[[gnu::noinline]] void SlotTable::Enter() { EnterInLine(); }
[[gnu::noinline]] void SlotTable::Leave() { LeaveInLine(); }

// Lock held. Sixteen more slots; the storage doubles when they do not fit.
bool SlotTable::Grow() {
  const uint32_t capacity = capacity_ + kGrowth;
  if (capacity > allocated_) {
    uint32_t allocated = allocated_ * 2;
    CallbackSlot* grown = AllocateSlots(allocated);
    if (!grown) return false;
    if (!GrowWords(&serials_, capacity_, allocated) || !free_.Reserve(allocated)) {
      GlobalRelease(grown);
      return false;
    }
    std::memcpy(grown, slots_, capacity_ * sizeof(CallbackSlot));
    GlobalRelease(slots_);
    slots_ = grown;
    allocated_ = allocated;
  }
  for (uint32_t i = capacity_; i < capacity; ++i) free_.Set(i);
  capacity_ = capacity;
  return true;
}

// The search goes on from the cursor, wrapping; only when no slot is free
// does the table grow, and the first new slot is taken.
HRESULT SlotTable::Take(uint32_t* index) {
  Locked guard(*this);
  if (cursor_ > capacity_ - 1) return E_FAIL;
  uint32_t taken = free_.FindFrom(cursor_, capacity_);
  if (taken == capacity_) {
    if (!Grow()) return E_OUTOFMEMORY;
  }
  free_.Clear(taken);
  cursor_ = (taken + 1) % capacity_;
  CallbackSlot& slot = slots_[taken];
  slot = CallbackSlot{};
  slot.inUse = slot.busy = slot.active = 1;
  serials_[taken] = 0;
  *index = taken;
  return S_OK;
}

bool SlotTable::Commit(const CallbackSlot& record) {
  Locked guard(*this);
  CallbackSlot& slot = slots_[record.index];
  if (!slot.active) return false;
  slot = record;
  if (++next_serial_ == 0) ++next_serial_;
  serials_[record.index] = next_serial_;
  return true;
}

void SlotTable::GiveBack(uint32_t index) {
  Locked guard(*this);
  slots_[index] = CallbackSlot{};
  Release(index);
}

HRESULT SlotTable::BeginUnregister(uint32_t cookie, uint32_t serial, CallbackSlot* copy, uint32_t* held) {
  Locked guard(*this);
  if (cookie == 0 || cookie >= capacity_) return E_FAIL;
  CallbackSlot& slot = slots_[cookie];
  // Refused: a free slot, one already unregistered, one that another
  // Unregister is talking to the driver about, and one whose registration is
  // not the one asked for.
  if (!slot.inUse || !slot.active || !(slot.ready || Pending(slot))) return E_FAIL;
  if (serial && serials_[cookie] != serial) return E_FAIL;
  slot.ready = 0;
  *copy = slot;
  *held = serials_[cookie];
  return S_OK;
}

void SlotTable::EndUnregister(uint32_t cookie) {
  Locked guard(*this);
  CallbackSlot& slot = slots_[cookie];
  if (!slot.inUse) return;  // a pending slot whose Register gave it back meanwhile
  slot.ready = 1;
  slot.active = 0;
  if (!Pending(slot)) Clear(cookie);
}

uint32_t SlotTable::RegistrationIdOf(uint32_t cookie) {
  Locked guard(*this);
  if (cookie == 0 || cookie >= capacity_ || !slots_[cookie].inUse) return 0;
  return slots_[cookie].registrationId;
}

uint32_t SlotTable::SerialOf(uint32_t cookie) {
  Locked guard(*this);
  return cookie < capacity_ ? serials_[cookie] : 0;
}

void SlotTable::WaitBegins() {
  Locked guard(*this);
  wait_out_ = true;
}

bool SlotTable::BeginNotify(uint32_t cookie, DWORD self, CallbackSlot* copy) {
  EnterInLine();
  TellNotifyEnded();
  const bool ok =
      dispatcher_ != 0 && dispatcher_ == self && cookie != 0 && cookie < capacity_ && Dispatchable(slots_[cookie]);
  if (ok) {
    *copy = slots_[cookie];
    notifier_.store(self, std::memory_order_relaxed);
    notifying_.store(cookie, std::memory_order_release);
  }
  LeaveInLine();
  return ok;
}

void SlotTable::WaitEnds() {
  Locked guard(*this);
  TellNotifyEnded();
  wait_out_ = false;
  for (uint32_t i = 0; i < held_count_; ++i) free_.Set(held_[i]);
  held_count_ = 0;
}

void SlotTable::AwaitNotify(uint32_t cookie) {
  // The Notify began before the slot stopped being dispatchable (its check
  // and this caller's first step both took the lock) and ends soon.
  const DWORD self = CurrentThreadId();
  WorkerThread* worker;
  {
    Locked guard(*this);
    if (depth_ > 1) return;
    if (notifying_.load() != cookie || notifier_.load() == self || !worker_) return;
    worker = worker_;
    worker->AddRef();
  }
  // Looked at under the lock: the worker's next step under it either comes
  // first (and the Notify's end is seen here) or sees this waiter counted.
  struct Running {
    SlotTable* table;
    uint32_t cookie;
    static bool Over(const void* p) {
      auto* r = static_cast<const Running*>(p);
      Locked guard(*r->table);
      return r->table->notifying_.load(std::memory_order_relaxed) != r->cookie;
    }
  } running{this, cookie};
  worker->AwaitProgress(Running::Over, &running, INFINITE);
  worker->Release();
}

void SlotTable::SetWorker(WorkerThread* worker) {
  worker->AddRef();
  WorkerThread* old;
  {
    Locked guard(*this);
    old = worker_;
    worker_ = worker;
    dispatcher_ = worker->id();
  }
  if (old) old->Release();
}

void SlotTable::StopDispatch() {
  Locked guard(*this);
  dispatcher_ = 0;
}

uint32_t SlotTable::capacity() {
  Locked guard(*this);
  return capacity_;
}

// Lock held. The record is zeroed before its callback runs, so a callback
// that registers again on this thread finds the slot taken by nobody.
void SlotTable::Clear(uint32_t index) {
  CallbackSlot copy = slots_[index];
  if (!copy.inUse) return;
  slots_[index] = CallbackSlot{};
  Release(index);
  if (copy.callback) copy.callback(ReasonRelease, &copy, copy.block);
  FreeBlock(copy.block);
}

// Lock held. Without room to hold it back, the slot stays out of use: a
// cookie lost is better than an entry for the wrong registration.
void SlotTable::Release(uint32_t index) {
  serials_[index] = 0;
  if (!wait_out_) {
    free_.Set(index);
    return;
  }
  if (held_count_ == held_capacity_) {
    const uint32_t grown = held_capacity_ ? held_capacity_ * 2 : 16;
    if (!GrowWords(&held_, held_count_, grown)) return;
    held_capacity_ = grown;
  }
  held_[held_count_++] = index;
}

}  // namespace zol
