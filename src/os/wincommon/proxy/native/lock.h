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

#include "platform.h"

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
// On the host the uncontended path is in line: one compare-and-swap to take
// the lock, one exchange to give it back. A waiter sleeps on an event of the
// platform layer and, woken, competes again (a lock handed over in turn
// would make every contended step a context switch): never a wait on an
// atomic of this module, because the standard library's waiter pool behind
// std::atomic::wait is a unique symbol, and one such symbol keeps the whole
// module mapped after its last unload.
class RecursiveLock {
 public:
  RecursiveLock() : wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
  ~RecursiveLock() {
    if (wake_) CloseHandle(wake_);
  }
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Enter() {
    const DWORD self = CurrentThreadId();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    uint32_t free = kFree;
    if (!state_.compare_exchange_strong(free, kTaken, std::memory_order_acquire)) Contend();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }
  void Leave() {
    if (--depth_ != 0) return;
    owner_.store(0, std::memory_order_relaxed);
    if (state_.exchange(kFree, std::memory_order_release) == kWaited) Wake();
  }

 private:
  enum : uint32_t { kFree = 0, kTaken = 1, kWaited = 2 };  // kWaited: taken, and someone may sleep on it

  // Taken with kWaited whoever takes it after a wait, so its release wakes
  // the next sleeper. The event keeps a wake that came before the sleep.
  void Contend() {
    while (state_.exchange(kWaited, std::memory_order_acquire) != kFree) {
      if (wake_)
        WaitForSingleObject(wake_, INFINITE);
      else
        Sleep(0);  // no event to be had: yield and try again
    }
  }
  void Wake() {
    if (wake_) SetEvent(wake_);
  }

  std::atomic<uint32_t> state_{kFree};
  std::atomic<DWORD> owner_{0};  // 0 when free
  uint32_t depth_ = 0;           // touched only by the owner
  HANDLE wake_;                  // auto-reset
};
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
  template <class>
  friend class Unlocked;
  Lock& lock_;
};

// A scope inside a guard's that lets its lock go and takes it back at its
// end, for a holder that must call out or wait midway: the lock is never
// left or taken by hand.
template <class Lock>
class Unlocked {
 public:
  explicit Unlocked(Locked<Lock>& held) : lock_(held.lock_) { lock_.Leave(); }
  ~Unlocked() { lock_.Enter(); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  Lock& lock_;
};

}  // namespace zol
