/*
 * Threads. A thread object is shared by its handle and by the running
 * thread itself, so a thread may outlive its handle and a handle its
 * thread; the POSIX thread is detached and never joined.
 */
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "internal.h"

namespace zolhost {

namespace {

/* Windows commits the requested size but reserves at least the image's
   default of 1 MiB; small requests such as 4096 are only hints. */
constexpr SIZE_T MinimumStack = 1u << 20;
// Must be a power of two, as CreateThread rounds with a bit mask.
constexpr SIZE_T StackGranularity = 64u << 10;

// Starts at 1 because 0 means "no id yet" in currentThreadId and "free" in a Mutex owner.
std::atomic<DWORD> nextThreadId{1};
thread_local DWORD currentThreadId = 0;

class Thread : public Object {
 public:
  explicit Thread(DWORD id) : Object(Kind::Thread), id(id) {}

  // Unlike a mutex, a finished thread is not used up by a wait: done stays true, so later and
  // parallel waits succeed too.
  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> guard(lock);
    auto isDone = [this] { return done; };
    if (milliseconds == INFINITE)
      ended.wait(guard, isDone);
    else if (!ended.wait_for(guard, std::chrono::milliseconds(milliseconds), isDone))
      return WAIT_TIMEOUT;
    return WAIT_OBJECT_0;
  }

  DWORD ExitCode() {
    std::lock_guard<std::mutex> guard(lock);
    return done ? exitCode : STILL_ACTIVE;
  }

  // Code and flag change under one lock, so a woken waiter reads the final exit code. Several
  // threads may be waiting, hence notify_all.
  void Finish(DWORD code) {
    std::lock_guard<std::mutex> guard(lock);
    exitCode = code;
    done = true;
    ended.notify_all();
  }

  const DWORD id;

 private:
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  DWORD exitCode = STILL_ACTIVE;
};

// Carries the arguments to the new thread. Trampoline frees it; CreateThread does so only if the
// thread could not be started.
struct Start {
  std::shared_ptr<Thread> thread;
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
};

void* Trampoline(void* argument) {
  Start* start = static_cast<Start*>(argument);
  std::shared_ptr<Thread> thread = std::move(start->thread);
  LPTHREAD_START_ROUTINE routine = start->routine;
  LPVOID parameter = start->parameter;
  delete start;
  // Set before the routine runs, so GetCurrentThreadId inside it returns the id that CreateThread
  // reports.
  currentThreadId = thread->id;
  thread->Finish(routine(parameter));
  return nullptr;
}

}  // namespace

}  // namespace zolhost

using namespace zolhost;

// A thread not started by CreateThread, such as the main one, draws its id on its first call and
// keeps it.
DWORD WINAPI GetCurrentThreadId(void) {
  if (currentThreadId == 0) currentThreadId = nextThreadId.fetch_add(1);
  return currentThreadId;
}

namespace {

/* Countdown of ZolHostFailCreateThread: 0 idle, n fails the nth CreateThread. */
std::atomic<uint32_t> threadFailCountdown{0};

bool InjectedThreadFailure() { return InjectedFailure(threadFailCountdown); }

}  // namespace

void ZolHostFailCreateThread(uint32_t nth) { threadFailCountdown.store(nth); }

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                           DWORD flags, LPDWORD threadId) {
  return Guarded<HANDLE>(nullptr, [&]() -> HANDLE {
    if (!routine || (flags & CREATE_SUSPENDED)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (InjectedThreadFailure()) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    auto thread = std::make_shared<Thread>(nextThreadId.fetch_add(1));
    // Made before the thread starts, so an exception here leaves no thread running without a
    // handle.
    HANDLE handle = InsertHandle(thread);
    SIZE_T size = stackSize > MinimumStack ? stackSize : MinimumStack;
    // Rounds up to a multiple of 64 KiB: 1048577 bytes become 1114112, while 1048576 stays as it
    // is.
    size = (size + StackGranularity - 1) & ~(StackGranularity - 1);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, size);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    Start* start = new Start{thread, routine, parameter};
    pthread_t posix;
    int error = pthread_create(&posix, &attributes, Trampoline, start);
    pthread_attr_destroy(&attributes);
    if (error) {
      delete start;
      RemoveHandle(handle);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // The new thread may have ended by now; the local shared pointer keeps its object readable.
    if (threadId) *threadId = thread->id;
    return handle;
  });
}

BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    auto thread = LookupHandleAs<Thread>(handle, Object::Kind::Thread);
    if (!thread) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (!exitCode) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    *exitCode = thread->ExitCode();
    return TRUE;
  });
}
