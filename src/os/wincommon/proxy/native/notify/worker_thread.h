// One worker thread of the module: its handle and exit signal, who waits for
// its progress, and the module's books of every worker not yet known to
// have left. The worker that started it (worker_control.h), its slot table
// and the module's books each hold a reference; so does the thread itself
// until its end.
//
// Waiting for a worker means waiting for its progress (a Notify that ended,
// a restart that keeps it) or its end, whichever way it ends: a thread the
// system ended elsewhere (process termination) ends every wait as well.
#pragma once

#include <atomic>

#include "../lock.h"
#include "../platform.h"

namespace zol {

class WorkerThread {
 public:
  // Creates the thread running main(this worker); context is the caller's.
  // Returned with two references, the caller's and the thread's; the
  // module's books take their own. Null when the thread cannot be had.
  static WorkerThread* Start(LPTHREAD_START_ROUTINE main, void* context);

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  DWORD id() const { return id_; }
  void* context() const { return context_; }
  // The loop runs once per thread: true for the first caller only.
  bool Enter() { return !entered_.exchange(true); }

  // The thread's own steps: its exit signal (taken once, for its last call),
  // and its end, which wakes every waiter.
  HANDLE TakeExitSignal();
  void Ended();

  // Wakes whoever waits for this worker's progress; costs one load when
  // nobody does. The waker has changed what the waiters' done() reads, in
  // an order a full fence gives (or, where a lock orders both sides, the
  // waker holds it: Waited then reads what the waiter counted under it).
  void Wake() {
    if (waiting_.load(std::memory_order_seq_cst) != 0) WakeAll();
  }
  bool Waited() const { return waiting_.load(std::memory_order_relaxed) != 0; }
  void WakeAll();

  // The worker's own causality, taken by the thread before its loop. A
  // thread serving a call the worker makes (a Notify that COM carried into
  // a single-threaded apartment) carries it: the worker goes on only once
  // that thread returns.
  void TakeCausality();

  // Waits until done(context) holds or the worker has ended: true then.
  // False when `ms` passed without any progress (INFINITE: never), and at
  // once on a thread serving the worker's call, where waiting could never end.
  bool AwaitProgress(bool (*done)(const void* context), const void* context, DWORD ms);

 private:
  struct Waiter {
    HANDLE event;
    Waiter* next;
  };

  WorkerThread(void* context) : context_(context) {}
  ~WorkerThread();
  bool CallerServesWorker() const;
  bool PollProgress(bool (*done)(const void* context), const void* context, DWORD ms) const;

  friend void AwaitWorkersLeft();
  friend void ListWorker(WorkerThread* worker);

  std::atomic<LONG> refs_{2};
  void* context_;
  HANDLE thread_ = nullptr;
  HANDLE exit_waiter_ = nullptr;  // set once the thread has left the module (worker_exit.h), if the platform has it
  HANDLE exit_worker_ = nullptr;  // the thread's own handle of that signal
  DWORD id_ = 0;
  std::atomic<bool> entered_{false};
  std::atomic<bool> ended_{false};
  std::atomic<uint32_t> waiting_{0};
  GUID causality_{};
  std::atomic<bool> has_causality_{false};  // set once causality_ is written
  RecursiveLock lock_;                      // guards waiters_
  Waiter* waiters_ = nullptr;
  WorkerThread* next_ = nullptr;  // in the module's books
};

// Unload: returns once every worker the module ever started has left its
// code, however it ended (the thread's end or its exit signal).
void AwaitWorkersLeft();

}  // namespace zol
