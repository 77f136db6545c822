#include "worker_thread.h"

#include <new>

#include "apartment.h"
#include "worker_exit.h"

namespace zol {

namespace {

constexpr SIZE_T kWorkerStack = 4096;

// Every worker not yet known to have left the module. A worker is taken off
// when a later start finds its thread ended, or by the unload's wait.
struct WorkerBooks {
  RecursiveLock lock;
  WorkerThread* head = nullptr;
} books;

}  // namespace

void ListWorker(WorkerThread* worker) {
  WorkerThread* ended = nullptr;
  {
    Locked guard(books.lock);
    for (WorkerThread** at = &books.head; *at;) {
      WorkerThread* w = *at;
      if (WaitForSingleObject(w->thread_, 0) == WAIT_OBJECT_0) {
        *at = w->next_;
        w->next_ = ended;
        ended = w;
      } else {
        at = &w->next_;
      }
    }
    worker->AddRef();
    worker->next_ = books.head;
    books.head = worker;
  }
  while (ended) {
    WorkerThread* next = ended->next_;
    ended->Release();
    ended = next;
  }
}

WorkerThread* WorkerThread::Start(LPTHREAD_START_ROUTINE main, void* context) {
  auto* worker = new (std::nothrow) WorkerThread(context);
  if (!worker) return nullptr;
  WorkerExit exit = MakeWorkerExit();
  worker->exit_waiter_ = exit.waiter;
  worker->exit_worker_ = exit.worker;
  DWORD id = 0;
  worker->thread_ = CreateThread(nullptr, kWorkerStack, main, worker, 0, &id);
  if (!worker->thread_) {
    worker->refs_.store(1);  // the thread never ran
    worker->Release();
    return nullptr;
  }
  // The thread runs nothing before its starter has let go of the lock it
  // holds, so the id is in place before the thread asks for it.
  worker->id_ = id;
  ListWorker(worker);
  return worker;
}

WorkerThread::~WorkerThread() {
  if (thread_) CloseHandle(thread_);
  CloseWorkerExitHandle(&exit_waiter_);
  CloseWorkerExitHandle(&exit_worker_);
}

void WorkerThread::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

HANDLE WorkerThread::TakeExitSignal() {
  HANDLE signal = exit_worker_;
  exit_worker_ = nullptr;
  return signal;
}

void WorkerThread::Ended() {
  ended_.store(true, std::memory_order_seq_cst);
  WakeAll();
}

void WorkerThread::WakeAll() {
  Locked guard(lock_);
  for (Waiter* w = waiters_; w; w = w->next) SetEvent(w->event);
}

void WorkerThread::TakeCausality() {
  if (CurrentCausality(&causality_)) has_causality_.store(true, std::memory_order_release);
}

bool WorkerThread::CallerServesWorker() const {
  GUID mine;
  return has_causality_.load(std::memory_order_acquire) && CurrentCausality(&mine) && IsEqualGUID(mine, causality_);
}

// Each waiter has an event of its own, so no wake is lost to another
// waiter and none is left over for the next. The enrolment precedes the
// check of done(), and every waker changes what done() reads before it
// looks for waiters: one of the two sees the other.
bool WorkerThread::AwaitProgress(bool (*done)(const void*), const void* context, DWORD ms) {
  if (done(context) || ended_.load()) return true;
  if (CallerServesWorker()) return false;
  Waiter self{CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr};
  if (!self.event) return PollProgress(done, context, ms);
  {
    Locked guard(lock_);
    self.next = waiters_;
    waiters_ = &self;
  }
  waiting_.fetch_add(1, std::memory_order_seq_cst);
  bool ok = true;
  while (!done(context) && !ended_.load(std::memory_order_seq_cst)) {
    Woken why = AwaitEventOrEnd(self.event, thread_, ms);
    if (why == Woken::ThreadEnded) break;
    if (why == Woken::Timeout) {
      ok = done(context) || ended_.load();
      break;
    }
    if (why == Woken::Failed) {
      ok = PollProgress(done, context, ms);
      break;
    }
  }
  waiting_.fetch_sub(1, std::memory_order_seq_cst);
  {
    Locked guard(lock_);
    for (Waiter** at = &waiters_; *at; at = &(*at)->next)
      if (*at == &self) {
        *at = self.next;
        break;
      }
  }
  CloseHandle(self.event);
  return ok;
}

// Where the platform gives no event to wait on (none could be made, or a
// wait on one failed), the worker's progress is looked at every millisecond.
bool WorkerThread::PollProgress(bool (*done)(const void*), const void* context, DWORD ms) const {
  for (DWORD waited = 0; !done(context) && !ended_.load(); ++waited) {
    if (ms != INFINITE && waited >= ms) return false;
    Sleep(1);
  }
  return true;
}

void AwaitWorkersLeft() {
  for (;;) {
    WorkerThread* worker;
    {
      Locked guard(books.lock);
      worker = books.head;
      if (!worker) return;
      books.head = worker->next_;
    }
    AwaitWorkerLeft(worker->thread_, worker->exit_waiter_, INFINITE);
    worker->Release();
  }
}

}  // namespace zol
