// The library's lock: recursive, so the owning thread may take it again (a
// proxy destructor unregistering itself while the unload pass holds the
// registry). Uncontended it costs no kernel round trip; a waiter blocks
// instead of spinning, so a low-priority owner is never starved.
//
// The shared lists hold it for a few list operations only, never across a
// driver request or a call into client code. The few locks that must make a
// state change and its driver request one step (an engine's start and stop,
// a callback manager's worker) say so where they are declared.
#pragma once

#include <atomic>

#include "../platform.h"

namespace zol {

// The calling thread's id; on the host read once per thread, not asked of
// the platform layer every time.
#if defined(_WIN32)
inline DWORD CurrentThreadId() { return GetCurrentThreadId(); }
#else
inline DWORD CurrentThreadId() {
  static thread_local const DWORD id = GetCurrentThreadId();
  return id;
}
#endif

// A critical section on both builds. On the host it is the platform
// layer's, not a wait on an atomic of this module: the standard library's
// waiter pool behind std::atomic::wait is a unique symbol, and one such
// symbol keeps the whole module mapped after its last unload.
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

// The one scope guard, for the library's lock and for anything else that
// can Enter and Leave (the slot table).
template <class Lock>
class Locked {
 public:
  explicit Locked(Lock& lock) : lock_(lock) { lock_.Enter(); }
  ~Locked() { lock_.Leave(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Lock& lock_;
};

}  // namespace zol
