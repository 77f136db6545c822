// A process-wide lock for the library's shared lists. Recursive, so the
// owning thread may take it again (a proxy destructor unregistering itself
// while the unload pass holds the registry). Held only for a few list
// operations, never across a driver request or a call into client code, so
// waiters simply yield; that keeps a lookup at a few atomic operations
// instead of a kernel object round trip.
#pragma once

#include "../platform.h"

namespace zol {

class RecursiveLock {
 public:
  RecursiveLock() = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Enter() {
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    if (owner_ == self) {
      ++depth_;
      return;
    }
    while (InterlockedCompareExchange(&owner_, self, 0) != 0) Sleep(0);
    depth_ = 1;
  }
  void Leave() {
    if (--depth_ == 0) InterlockedExchange(&owner_, 0);
  }

 private:
  LONG volatile owner_ = 0;  // thread id of the owner, 0 when free
  LONG depth_ = 0;           // touched only by the owner
};

class Locked {
 public:
  explicit Locked(RecursiveLock& lock) : lock_(lock) { lock_.Enter(); }
  ~Locked() { lock_.Leave(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  RecursiveLock& lock_;
};

}  // namespace zol
