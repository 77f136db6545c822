// A callback manager's worker: its one state, its latest thread, and the
// lock that makes each change of state and its driver request one step, so
// the driver sees starts and stops in the order the state changed.
//
//   Stopped  -> Running   a start: a new thread
//   Running  -> Stopping  a stop; the driver ends the thread's pending wait
//   Stopping -> Running   a start before the thread decided to leave keeps it
//   Running, Stopping -> Leaving   the thread decided to leave its loop
//   Leaving  -> Running   a start: a new thread; the leaving one goes on out
//   Leaving  -> Stopped   the thread is out of the manager's code
//
// The manager's memory outlives its references while its latest thread is
// in the manager's code (any state but Stopped); whichever of the two ends
// last frees it. Every thread holds this object, not the manager, so a
// thread that a newer one replaced never touches the manager again.
#pragma once

#include <atomic>

#include "../lock.h"
#include "../platform.h"
#include "worker_thread.h"

namespace zol {

class CallbackManagerProxy;

class Worker {
 public:
  enum class State { Stopped, Running, Stopping, Leaving };
  // A stop at the manager's end, or only when it is the module's last
  // running manager and nothing but the module's reference is left.
  enum class StopCase { Always, OnlyModuleLeft };

  // Null when it cannot be had. One reference, the manager's.
  static Worker* Create(CallbackManagerProxy* owner);
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  // The manager's requests. Start keeps a thread still in its loop and
  // replaces only one that decided to leave; Stop waits for the thread until
  // it has ended, a start has kept it, or it made no progress for a while.
  HRESULT Start();
  HRESULT Stop(StopCase when);

  // The manager is gone but for its memory: true when the caller frees it
  // now, false when the latest thread will once it is out.
  bool OwnerGone();

  // The loop's steps, on the thread itself: true for the latest thread's
  // first call only; a mark taken as each wait goes out; and after that
  // wait and its pass, whether the thread goes on. A failed wait with no
  // start since its mark is the driver's refusal, which stops the worker.
  bool Enter();
  uint32_t PassBegins() const { return starts_.load(std::memory_order_seq_cst); }
  bool GoesOn(uint32_t pass, bool waitFailed);

 private:
  explicit Worker(CallbackManagerProxy* owner) : owner_(owner) {}
  static DWORD WINAPI Main(LPVOID thread);
  void Become(State next);  // lock held; keeps the module's count of running managers
  bool Left(WorkerThread* thread);

  std::atomic<LONG> refs_{1};
  CallbackManagerProxy* const owner_;
  RecursiveLock lock_;  // guards everything below but starts_, which stop waits read
  State state_ = State::Stopped;
  WorkerThread* thread_ = nullptr;  // the latest, a reference kept until the next one or the end
  bool owner_gone_ = false;
  std::atomic<uint32_t> starts_{0};  // one more for each start, under the lock
};

}  // namespace zol
