// A process-wide lock for the library's shared lists. A Win32 mutex, so the
// owning thread may take it again (a proxy destructor unregistering itself
// while the unload pass holds the registry). Never held across a driver
// request or a call into client code.
#pragma once

#include "../platform.h"

namespace zol {

class RecursiveLock {
 public:
  RecursiveLock() : mutex_(CreateMutexA(nullptr, FALSE, nullptr)) {}
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Enter() {
    if (mutex_) WaitForSingleObject(mutex_, INFINITE);
  }
  void Leave() {
    if (mutex_) ReleaseMutex(mutex_);
  }

 private:
  HANDLE mutex_;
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
