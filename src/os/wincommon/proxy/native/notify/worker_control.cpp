#include "worker_control.h"

#include <new>

#include "apartment.h"
#include "callback_manager.h"
#include "callback_manager_proxy.h"
#include "worker_exit.h"

namespace zol {

namespace {

constexpr DWORD kWorkerWaitMs = 11 * 500;  // how long a stop waits for a worker that makes no progress

std::atomic<LONG> running_managers{0};

}  // namespace

LONG RunningManagerCount() { return running_managers.load(); }

Worker* Worker::Create(CallbackManagerProxy* owner) { return new (std::nothrow) Worker(owner); }

void Worker::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (thread_) thread_->Release();
  delete this;
}

void Worker::Become(State next) {
  const bool was = state_ == State::Running, is = next == State::Running;
  if (is && !was) running_managers.fetch_add(1);
  if (was && !is) running_managers.fetch_sub(1);
  state_ = next;
}

// A thread still in its loop (stopped, but not yet out of the pass it was
// in, or stopped from its own callback) is kept: the start reaches the driver
// before its next wait, so it simply goes on. Only a thread that has decided
// to leave is replaced, and nothing here waits for it.
HRESULT Worker::Start() {
  Locked guard(lock_);
  if (state_ == State::Running) return S_OK;
  HRESULT hr = owner_->Send<zolproto::kMethodStart>();
  if (FAILED(hr)) return hr;
  const bool keep = state_ == State::Stopping;
  if (!keep) {
    AddRef();  // the thread's own
    WorkerThread* thread = WorkerThread::Start(Main, this);
    if (!thread) {
      Release();                              // never the last: the manager holds one
      owner_->Send<zolproto::kMethodStop>();  // undoes the start the driver accepted
      return E_OUTOFMEMORY;
    }
    if (thread_) thread_->Release();
    thread_ = thread;
    owner_->slots_.SetWorker(thread);
  }
  starts_.fetch_add(1, std::memory_order_seq_cst);
  if (keep) thread_->Wake();  // a stop waiting for it to leave: it stays
  owner_->SendControlRequest(0);
  Become(State::Running);
  return hr;
}

// The stop ends the thread's pending wait; a reply the driver delivered
// before it is still dispatched, then the thread leaves. A thread stopping
// its own manager from a callback ends after that callback, so it is not
// waited for.
HRESULT Worker::Stop(StopCase when) {
  WorkerThread* thread = nullptr;
  uint32_t starts;
  HRESULT hr;
  {
    Locked guard(lock_);
    if (state_ != State::Running) return S_OK;
    if (when == StopCase::OnlyModuleLeft && (RunningManagerCount() != 1 || owner_->refs() != 1)) return S_OK;
    hr = owner_->Send<zolproto::kMethodStop>();
    Become(State::Stopping);
    starts = starts_.load(std::memory_order_seq_cst);
    if (thread_->id() != GetCurrentThreadId()) {
      thread = thread_;
      thread->AddRef();
    }
  }
  if (thread) {
    struct Kept {
      const std::atomic<uint32_t>* starts;
      uint32_t seen;
      static bool Started(const void* p) {
        auto* k = static_cast<const Kept*>(p);
        return k->starts->load(std::memory_order_seq_cst) != k->seen;
      }
    } kept{&starts_, starts};
    thread->AwaitProgress(Kept::Started, &kept, kWorkerWaitMs);
    thread->Release();
  }
  return hr;
}

bool Worker::OwnerGone() {
  Locked guard(lock_);
  owner_gone_ = true;
  return state_ == State::Stopped;
}

// Only the thread Start created runs the loop, once.
bool Worker::Enter() {
  Locked guard(lock_);
  return thread_ && thread_->id() == GetCurrentThreadId() && thread_->Enter();
}

// The decision to leave is taken under the lock a start takes: a start
// after it makes a new thread, one before it kept this one. Its wait is
// over: cookies held back for it are free again before a new thread's
// first wait goes out.
bool Worker::GoesOn(uint32_t pass, bool waitFailed) {
  Locked guard(lock_);
  if (state_ == State::Running && !(waitFailed && starts_.load() == pass)) return true;
  Become(State::Leaving);
  owner_->slots_.WaitEnds();
  owner_->slots_.StopDispatch();
  return false;
}

// Each thread, once out of the manager's code. One that a newer thread
// replaced is no longer the manager's, and leaves without touching it.
bool Worker::Left(WorkerThread* thread) {
  Locked guard(lock_);
  if (thread != thread_ || state_ != State::Leaving) return false;
  Become(State::Stopped);
  return owner_gone_;
}

// The thread: the manager's RunWorker through its interface table, then
// the manager's memory goes if it waited for this thread alone.
DWORD WINAPI Worker::Main(LPVOID parameter) {
  auto* thread = static_cast<WorkerThread*>(parameter);
  auto* self = static_cast<Worker*>(thread->context());
  HANDLE exit = thread->TakeExitSignal();
  // Left before the end is told: a stop that saw the end may let the module
  // go, and leaving the apartment may need the loader lock.
  const bool joined = JoinWorkerApartment();
  thread->TakeCausality();
  DWORD code = static_cast<DWORD>(static_cast<ICallbackManager*>(self->owner_)->RunWorker());
  LeaveWorkerApartment(joined);
  if (self->Left(thread)) delete self->owner_;
  self->Release();
  thread->Ended();
  thread->Release();
  LeaveThroughExit(exit, code);
  return code;
}

}  // namespace zol
