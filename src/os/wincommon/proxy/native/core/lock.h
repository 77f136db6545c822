// The library's lock: a critical section, recursive, so the owning thread may
// take it again (a proxy destructor unregistering itself while the unload
// pass holds the registry). Uncontended it costs no kernel round trip; a
// waiter blocks instead of spinning, so a low-priority owner is never starved.
// The host layer provides the same primitive.
//
// The shared lists hold it for a few list operations only, never across a
// driver request or a call into client code. The few locks that must make a
// state change and its driver request one step (an engine's start and stop,
// a callback manager's worker) say so where they are declared.
#pragma once

#include "../platform.h"

namespace zol {

class RecursiveLock {
 public:
  RecursiveLock() { InitializeCriticalSection(&section_); }
  ~RecursiveLock() { DeleteCriticalSection(&section_); }
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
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
