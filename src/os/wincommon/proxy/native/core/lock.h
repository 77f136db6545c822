// The library's lock: recursive, so the owning thread may take it again (a
// proxy destructor unregistering itself while the unload pass holds the
// registry). Uncontended it costs no kernel round trip; a waiter blocks
// instead of spinning, so a low-priority owner is never starved. On Windows
// it is a critical section.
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

#if defined(_WIN32)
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
#else
// On the host the uncontended path is in line: one atomic add to take the
// lock, one to give it back. A waiter sleeps on an event of the platform
// layer, which the owner hands the lock over with: never a wait on an
// atomic of this module, because the standard library's waiter pool behind
// std::atomic::wait is a unique symbol, and one such symbol keeps the whole
// module mapped after its last unload.
class RecursiveLock {
 public:
  RecursiveLock() : handoff_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
  ~RecursiveLock() {
    if (handoff_) CloseHandle(handoff_);
  }
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Enter() {
    const DWORD self = CurrentThreadId();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    if (claims_.fetch_add(1, std::memory_order_acquire) != 0) AwaitHandoff();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }
  void Leave() {
    if (--depth_ != 0) return;
    owner_.store(0, std::memory_order_relaxed);
    // Another claim is waiting: the lock passes to it. It cannot be taken
    // and given back meanwhile, so one event holds every pending handoff.
    if (claims_.fetch_sub(1, std::memory_order_release) != 1) Handoff();
  }

 private:
  void AwaitHandoff();
  void Handoff();

  std::atomic<uint32_t> claims_{0};  // the owner and every waiter
  std::atomic<DWORD> owner_{0};      // 0 when free
  uint32_t depth_ = 0;               // touched only by the owner
  HANDLE handoff_;                   // auto-reset; null only when it could not be had
  std::atomic<uint32_t> handed_{0};  // a handoff without an event to carry it
};

inline void RecursiveLock::AwaitHandoff() {
  if (handoff_) {
    WaitForSingleObject(handoff_, INFINITE);
    std::atomic_thread_fence(std::memory_order_acquire);
    return;
  }
  for (uint32_t one = 1; !handed_.compare_exchange_weak(one, 0, std::memory_order_acquire); one = 1) Sleep(0);
}

inline void RecursiveLock::Handoff() {
  if (handoff_)
    SetEvent(handoff_);
  else
    handed_.store(1, std::memory_order_release);
}
#endif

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
