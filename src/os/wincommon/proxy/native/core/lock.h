// The library's lock: recursive, so the owning thread may take it again (a
// proxy destructor unregistering itself while the unload pass holds the
// registry). It is the platform's own recursive lock, a critical section on
// Windows and a pthread mutex on the host: waiters block instead of
// spinning, so a low-priority owner is never starved by a spinning waiter.
//
// The shared lists hold it for a few list operations only, never across a
// driver request or a call into client code. The few locks that must make a
// state change and its driver request one step (an engine's start and stop,
// a callback manager's worker) say so where they are declared.
#pragma once

#include "../platform.h"

#if !defined(_WIN32)
#include <mutex>
#endif

namespace zol {

class RecursiveLock {
 public:
#if defined(_WIN32)
  RecursiveLock() { InitializeCriticalSection(&section_); }
  ~RecursiveLock() { DeleteCriticalSection(&section_); }
  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }
#else
  RecursiveLock() = default;
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
#endif
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

 private:
#if defined(_WIN32)
  CRITICAL_SECTION section_;
#else
  std::recursive_mutex mutex_;
#endif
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
