/* Mutexes, waiting, sleeping and the interlocked operations. */
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal.h"

namespace zolhost {

namespace {

/* A Win32 mutex: owned by one thread, which may take it again (counted). */
class Mutex : public Object {
 public:
  Mutex() : Object(Kind::Mutex) {}

  // A successful wait takes the mutex. The owner never blocks: it only raises depth, whatever the
  // timeout.
  DWORD Wait(DWORD milliseconds) override {
    DWORD self = GetCurrentThreadId();
    std::unique_lock<std::mutex> guard(lock);
    if (owner == self) {
      depth++;
      return WAIT_OBJECT_0;
    }
    auto isFree = [this] { return owner == 0; };
    // INFINITE is an ordinary number to wait_for and would end after about 49 days, so it has its
    // own branch. A timeout of 0 tests once and returns.
    if (milliseconds == INFINITE)
      available.wait(guard, isFree);
    else if (!available.wait_for(guard, std::chrono::milliseconds(milliseconds), isFree))
      return WAIT_TIMEOUT;
    owner = self;
    depth = 1;
    return WAIT_OBJECT_0;
  }

  // Undoes one Wait, so a thread that waited three times must release three times before others
  // get in. Waking one waiter is enough, as only one can become the owner.
  bool Release() {
    std::lock_guard<std::mutex> guard(lock);
    if (owner != GetCurrentThreadId()) return false;
    if (--depth == 0) {
      owner = 0;
      available.notify_one();
    }
    return true;
  }

 private:
  std::mutex lock;
  std::condition_variable available;
  DWORD owner = 0; /* thread id, 0 when free */
  DWORD depth = 0;
};

/* A Win32 event. */
class Event : public Object {
 public:
  Event(bool manual, bool set) : Object(Kind::Event), manual(manual), set(set) {}

  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> guard(lock);
    auto isSet = [this] { return set; };
    if (milliseconds == INFINITE)
      changed.wait(guard, isSet);
    else if (!changed.wait_for(guard, std::chrono::milliseconds(milliseconds), isSet))
      return WAIT_TIMEOUT;
    if (!manual) set = false;
    return WAIT_OBJECT_0;
  }

  void Set(bool value) {
    std::lock_guard<std::mutex> guard(lock);
    set = value;
    if (!value) return;
    if (manual)
      changed.notify_all();
    else
      changed.notify_one();
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  const bool manual;
  bool set;
};

}  // namespace

}  // namespace zolhost

using namespace zolhost;

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return Guarded<HANDLE>(nullptr, [&]() -> HANDLE {
    if (name) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
  });
}

static BOOL SetEventTo(HANDLE handle, bool value) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    auto event = LookupHandleAs<Event>(handle, Object::Kind::Event);
    if (!event) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    event->Set(value);
    return TRUE;
  });
}

BOOL WINAPI SetEvent(HANDLE handle) { return SetEventTo(handle, true); }

BOOL WINAPI ResetEvent(HANDLE handle) { return SetEventTo(handle, false); }

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR) {
  return Guarded<HANDLE>(nullptr, [&]() -> HANDLE {
    auto mutex = std::make_shared<Mutex>();
    // No other thread can know the mutex yet, so this takes it at once, and the creator owes one
    // ReleaseMutex.
    if (initialOwner) mutex->Wait(0);
    // Callers of CreateMutexA check the last error even on success, to detect an existing mutex,
    // so an old value must not linger.
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::move(mutex));
  });
}

BOOL WINAPI ReleaseMutex(HANDLE handle) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    auto mutex = LookupHandleAs<Mutex>(handle, Object::Kind::Mutex);
    if (!mutex) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (!mutex->Release()) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    return TRUE;
  });
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return Guarded<DWORD>(WAIT_FAILED, [&]() -> DWORD {
    // The shared pointer keeps the object alive through the wait, even if its handle is closed
    // meanwhile.
    std::shared_ptr<Object> object = LookupHandle(handle);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    return object->Wait(milliseconds);
  });
}

void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  // An endless sleep is made of 1000-second pieces; any other value passes through the loop once.
  do std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds == INFINITE ? 1000000 : milliseconds));
  while (milliseconds == INFINITE);
}

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION), "a pthread mutex fits a CRITICAL_SECTION");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "and is aligned like one");

// The pthread mutex lives in the caller's own bytes, so a section must not be copied or moved
// between initialization and deletion.
static pthread_mutex_t* MutexOf(LPCRITICAL_SECTION section) {
  return reinterpret_cast<pthread_mutex_t*>(section->opaque);
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // A thread may enter a critical section it already holds, which a plain mutex does not allow.
  // Each entry needs its own leave.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(MutexOf(section), &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(MutexOf(section)); }

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section) { return pthread_mutex_trylock(MutexOf(section)) == 0; }

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(MutexOf(section)); }

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(MutexOf(section)); }

// Returns the new value, as does InterlockedDecrement, whereas InterlockedExchange returns the old
// one.
LONG WINAPI InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

LONG WINAPI InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

// Returns the old value either way, because a failed exchange writes what it found into comparand.
// With comparand 5 and exchange 9, a target of 5 becomes 9 and 5 is returned; a target of 7 stays
// and 7 is returned.
LONG WINAPI InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
