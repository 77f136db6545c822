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
// On the host the uncontended path is in line: one compare-and-swap to take
// the lock, one store to give it back; a waiter sleeps on the owner word.
class RecursiveLock {
 public:
  RecursiveLock() = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Enter() {
    const DWORD self = CurrentThreadId();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    DWORD free = 0;
    if (!owner_.compare_exchange_strong(free, self, std::memory_order_acquire)) Wait(self);
    depth_ = 1;
  }
  void Leave() {
    if (--depth_ != 0) return;
    owner_.store(0, std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) != 0) owner_.notify_one();
  }

 private:
  void Wait(DWORD self) {
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    for (DWORD seen = owner_.load(); seen != 0 || !owner_.compare_exchange_weak(seen, self); seen = owner_.load())
      if (seen != 0) owner_.wait(seen);
    waiters_.fetch_sub(1, std::memory_order_relaxed);
  }

  std::atomic<DWORD> owner_{0};  // 0 when free
  uint32_t depth_ = 0;           // touched only by the owner
  std::atomic<uint32_t> waiters_{0};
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
  Lock& lock_;
};

}  // namespace zol
