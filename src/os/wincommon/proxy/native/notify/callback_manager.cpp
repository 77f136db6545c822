// The callback manager proxy's life, its IUnknown, the worker's start and
// stop, and the requests addressed to one registration. Registrations are in
// registration.cpp, the worker's loop in worker.cpp.
#include "callback_manager.h"

#include <atomic>
#include <new>

#include "../channel/channel.h"
#include "../channel/request.h"
#include "../core/registry.h"
#include "../lock.h"
#include "apartment.h"
#include "callback_manager_proxy.h"
#include "worker_exit.h"

namespace zol {

namespace {

constexpr uint32_t kNoTag = zolproto::kTrailerTagMask;  // every bit of a tag: not asked yet
constexpr DWORD kWorkerWaitMs = 11 * 500;               // how long a stop waits for a worker that makes no progress
constexpr ULONG kKeptAlive = 0xBEEF;

std::atomic<uint32_t> tag{kNoTag};
LONG running_managers = 0;

// The process-wide manager: not a counted reference; set when
// GetCallbackManager creates it, cleared when it goes. The light lock
// guards the pointer; creating the manager takes driver requests, so
// creations queue on a mutex of their own.
CallbackManagerProxy* the_manager = nullptr;

// Module-lifetime locks (see the registry for why they are not
// function-local statics).
struct ManagerLocks {
  RecursiveLock pointer;
  HANDLE creation = CreateMutexA(nullptr, FALSE, nullptr);
  ~ManagerLocks() {
    if (creation) CloseHandle(creation);
  }
} manager_locks;

RecursiveLock& ManagerLock() { return manager_locks.pointer; }

class CreationGuard {
 public:
  CreationGuard() : mutex_(manager_locks.creation) {
    if (mutex_) WaitForSingleObject(mutex_, INFINITE);
  }
  ~CreationGuard() {
    if (mutex_) ReleaseMutex(mutex_);
  }
  CreationGuard(const CreationGuard&) = delete;
  CreationGuard& operator=(const CreationGuard&) = delete;

 private:
  HANDLE mutex_;
};

// The process-wide manager with one more reference, if it is there and not
// on its way out.
bool FindManager(ICallbackManager** out) {
  CallbackManagerProxy* manager;
  {
    Locked guard(ManagerLock());
    manager = the_manager;
    if (!manager || !manager->AddLocalRef()) return false;
  }
  manager->AddDriverRef();
  *out = manager;
  return true;
}

// The unload pass releases the manager until it is gone: a keep-alive flag
// would make that never happen.
void ClearKeepAliveForUnload(IUnknown* proxy) {
  static_cast<CallbackManagerProxy*>(static_cast<ICallbackManager*>(proxy))->ClearKeepAlive();
}

// The root object names the manager's tag. A tag is kept only when the
// driver answered, so a missing driver does not fix a wrong one for good.
HRESULT AskTag(HANDLE channel) {
  uint32_t root = 0;
  HRESULT hr = RemoteQueryInterface(channel, zolproto::kRootHandle, IID_IUnknown, IID_ICallbackManager, &root);
  if (SUCCEEDED(hr)) tag = root & zolproto::kTrailerTagMask;
  return hr;
}

// Creation guard held. The tag is itself a handle the driver answers for.
HRESULT CreateTheManager(HANDLE channel, ICallbackManager** out) {
  const uint32_t tagHandle = tag;
  uint32_t handle = 0;
  HRESULT hr = RemoteQueryInterface(channel, tagHandle, IID_IUnknown, IID_ICallbackManager, &handle);
  if (FAILED(hr)) return hr;
  void* proxy = nullptr;
  hr = GetProxy(handle, IID_ICallbackManager, &proxy);
  if (FAILED(hr)) {
    RemoteRelease(channel, tagHandle, IID_IUnknown);
    return hr;
  }
  *out = static_cast<ICallbackManager*>(proxy);
  Locked guard(ManagerLock());
  the_manager = static_cast<CallbackManagerProxy*>(*out);
  return S_OK;
}

}  // namespace

uint16_t CallbackManagerTag() { return static_cast<uint16_t>(tag.load()); }

LONG RunningManagerCount() { return InterlockedCompareExchange(&running_managers, 0, 0); }

namespace {

// The process-wide manager, if that is what the caller holds: a proxy's
// held manager is the library's own unless a test put another there.
CallbackManagerProxy* TheManager(ICallbackManager* manager) {
  Locked guard(ManagerLock());
  return the_manager && static_cast<ICallbackManager*>(the_manager) == manager ? the_manager : nullptr;
}

}  // namespace

uint32_t RegistrationSerial(ICallbackManager* manager, uint32_t cookie) {
  CallbackManagerProxy* own = TheManager(manager);
  return own ? own->SerialOf(cookie) : 0;
}

HRESULT UnregisterRegistration(ICallbackManager* manager, uint32_t cookie, uint32_t serial) {
  CallbackManagerProxy* own = TheManager(manager);
  if (!own) return manager->Unregister(cookie);
  uint32_t withdrawn;
  return own->UnregisterSerial(cookie, serial, &withdrawn);
}

HRESULT GetCallbackManager(ICallbackManager** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (FindManager(out)) return S_OK;
  CreationGuard creating;
  if (FindManager(out)) return S_OK;  // made by another thread meanwhile
  HANDLE channel;
  if (!OpenDriverChannel(&channel)) return E_FAIL;
  HRESULT hr = tag == kNoTag ? AskTag(channel) : S_OK;
  if (SUCCEEDED(hr)) hr = CreateTheManager(channel, out);
  CloseDriverChannel(channel);
  return hr;
}

HRESULT CreateCallbackManager(const IID& iid, uint32_t handle, void** out) {
  *out = nullptr;
  auto* manager = new (std::nothrow) CallbackManagerProxy(iid, handle);
  if (!manager) return E_OUTOFMEMORY;
  if (!manager->constructed()) {
    delete manager;
    return E_OUTOFMEMORY;
  }
  if (FAILED(manager->OpenChannel())) {
    delete manager;
    return E_FAIL;
  }
  // Entered only now, open, as every proxy is; an earlier manager of the
  // same handle is answered instead.
  IUnknown* published = manager->Publish();
  if (published != static_cast<ICallbackManager*>(manager)) delete manager;
  if (!published) return E_OUTOFMEMORY;
  *out = published;
  return S_OK;
}

CallbackManagerProxy::CallbackManagerProxy(const IID& iid, uint32_t handle) {
  s_.refs = 1;
  s_.handle = handle;
  s_.iid = iid;
}

IUnknown* CallbackManagerProxy::Publish() {
  ProxyHooks hooks;
  hooks.onUnload = ClearKeepAliveForUnload;
  return PublishProxy(s_.handle, static_cast<ICallbackManager*>(this), s_.iid, &s_.refs, hooks);
}

CallbackManagerProxy::~CallbackManagerProxy() {
  Retire();
  if (worker_) worker_->Release();
}

void CallbackManagerProxy::Retire() {
  if (retired_) return;
  retired_ = true;
  {
    Locked guard(ManagerLock());
    if (the_manager == this) the_manager = nullptr;
  }
  slots_.StopDispatch();  // a worker still running dispatches nothing more and leaves when it wakes
  UnregisterProxy(s_.handle, static_cast<ICallbackManager*>(this));
  s_.refs = 0;
  s_.handle = 0;
  CloseDriverChannel(s_.channel);
  s_.channel = INVALID_HANDLE_VALUE;
}

void CallbackManagerProxy::DropLifetime() {
  if (InterlockedDecrement(&lifetime_) == 0) delete this;
}

HRESULT CallbackManagerProxy::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_ICallbackManagerKeepAlive)) {
    AddRef();
    *ppv = static_cast<ICallbackManagerKeepAlive*>(this);
    return S_OK;
  }
  return ForwardQueryInterface(s_, riid, ppv);
}

ULONG CallbackManagerProxy::AddRef() { return ForwardAddRef(s_); }

bool CallbackManagerProxy::AddLocalRef() { return AddRefIfAlive(&s_.refs); }

void CallbackManagerProxy::AddDriverRef() { RemoteAddRef(s_.channel, s_.handle, s_.iid); }

// The count decides alone, at its decrement: at 1 only the module's
// reference is left, so the last proxy has let go and the worker has nothing
// left to deliver (Stop checks that again under its lock, against a lookup
// that came in meanwhile); at 0 the manager goes, and a started one is
// stopped first. Both stops precede the remote Release.
ULONG CallbackManagerProxy::Release() {
  s_.Hold();  // keeps the object and its channel while this call runs
  LONG left;
  for (;;) {
    LONG seen = s_.refs;
    // Kept alive, the count stays at 1 rather than passing through 0, so
    // nothing ever finds a 0 count on an object that lives on.
    if (seen == 1 && keep_alive_) {
      left = -1;
      break;
    }
    if (InterlockedCompareExchange(&s_.refs, seen - 1, seen) == seen) {
      left = seen - 1;
      break;
    }
  }
  if (left == 1) Stop(StopCase::OnlyModuleLeft);
  if (left == 0) Stop(StopCase::Always);
  RemoteRelease(s_.channel, s_.handle, s_.iid);
  if (s_.LetGo(left == 0)) {
    Retire();
    DropLifetime();
  }
  return left < 0 ? kKeptAlive : static_cast<ULONG>(left);
}

HRESULT CallbackManagerProxy::ReservedA(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return NotServed();
}
HRESULT CallbackManagerProxy::ReservedB(uint32_t) { return NotServed(); }
HRESULT CallbackManagerProxy::ReservedC(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return NotServed(); }
HRESULT CallbackManagerProxy::ReservedD(uint32_t, uint32_t, uint32_t) { return NotServed(); }

HRESULT CallbackManagerProxy::OpenChannel() { return OpenProxyChannel(s_) ? S_OK : E_FAIL; }

HRESULT CallbackManagerProxy::SetKeepAlive() {
  keep_alive_ = 1;
  return S_OK;
}

HRESULT CallbackManagerProxy::ClearKeepAlive() {
  keep_alive_ = 0;
  return S_OK;
}

// A worker still in its loop (stopped, but not yet out of the pass it was
// in, or stopped from its own callback) is kept: the start reaches the driver
// before its next wait, so it simply goes on. Only a worker that has decided
// to leave is replaced, and nothing here waits for it.
HRESULT CallbackManagerProxy::StartWorker() {
  Locked guard(control_);
  if (started_) return S_OK;
  return StartLocked();
}

HRESULT CallbackManagerProxy::StartLocked() {
  HRESULT hr = Send<zolproto::kMethodStart>();
  if (FAILED(hr)) return hr;
  const bool keep = worker_ && !worker_leaving_;
  if (!keep) {
    InterlockedIncrement(&lifetime_);  // the thread's own hold on the object
    WorkerThread* worker = WorkerThread::Start(WorkerMain, this);
    if (!worker) {
      InterlockedDecrement(&lifetime_);
      Send<zolproto::kMethodStop>();  // undoes the start the driver accepted
      return E_OUTOFMEMORY;
    }
    if (worker_) worker_->Release();
    worker_ = worker;
    worker_leaving_ = false;
    slots_.SetWorker(worker);
  }
  starts_.fetch_add(1, std::memory_order_seq_cst);
  started_ = 1;
  if (keep) worker_->Wake();  // a stop waiting for it to leave: it stays
  SendControlRequest(0);
  InterlockedIncrement(&running_managers);
  return hr;
}

HRESULT CallbackManagerProxy::StopWorker() { return Stop(StopCase::Always); }

// The stop ends the worker's pending wait; a reply the driver delivered
// before it is still dispatched, then the worker leaves. It is waited for
// until it has ended, or a start has kept it, or 5.5 s passed without any
// progress of it; a worker stopping its own manager from a callback ends
// after that callback, so it is not waited for.
HRESULT CallbackManagerProxy::Stop(StopCase when) {
  WorkerThread* worker = nullptr;
  uint32_t starts;
  HRESULT hr;
  {
    Locked guard(control_);
    if (!started_) return S_OK;
    if (when == StopCase::OnlyModuleLeft &&
        (RunningManagerCount() != 1 || InterlockedCompareExchange(&s_.refs, 0, 0) != 1))
      return S_OK;
    started_ = 0;
    hr = Send<zolproto::kMethodStop>();
    InterlockedDecrement(&running_managers);
    starts = starts_;
    if (worker_ && !worker_leaving_ && worker_->id() != GetCurrentThreadId()) {
      worker = worker_;
      worker->AddRef();
    }
  }
  if (worker) {
    struct Kept {
      const std::atomic<uint32_t>* starts;
      uint32_t seen;
      static bool Started(const void* p) {
        auto* k = static_cast<const Kept*>(p);
        return k->starts->load(std::memory_order_seq_cst) != k->seen;
      }
    } kept{&starts_, starts};
    worker->AwaitProgress(Kept::Started, &kept, kWorkerWaitMs);
    worker->Release();
  }
  return hr;
}

// Only the thread StartWorker created runs the loop, once.
WorkerThread* CallbackManagerProxy::EnterWorker() {
  Locked guard(control_);
  if (!worker_ || worker_->id() != GetCurrentThreadId() || !worker_->Enter()) return nullptr;
  return worker_;
}

bool CallbackManagerProxy::KeepServing(uint32_t since, bool waitFailed) {
  Locked guard(control_);
  if (started_ && !(waitFailed && starts_ == since)) return true;
  // A wait the driver refused without a stop (or whose buffers could not be
  // had) leaves the manager stopped, so the next registration starts a
  // worker again.
  if (started_) {
    started_ = 0;
    InterlockedDecrement(&running_managers);
  }
  LeaveWorkerLocked();
  return false;
}

// The decision to leave is taken under the lock a start takes: a start
// after it makes a new worker, one before it kept this one.
// Its wait is over: cookies held back for it are free again before a new
// worker's first wait goes out.
void CallbackManagerProxy::LeaveWorkerLocked() {
  slots_.WaitEnds();
  worker_leaving_ = true;
  slots_.StopDispatch();
}

DWORD WINAPI CallbackManagerProxy::WorkerMain(LPVOID parameter) {
  auto* worker = static_cast<WorkerThread*>(parameter);
  auto* self = static_cast<CallbackManagerProxy*>(worker->context());
  HANDLE exit = worker->TakeExitSignal();
  // Left before the end is told: a stop that saw the end may let the module
  // go, and leaving the apartment may need the loader lock.
  const bool joined = JoinWorkerApartment();
  worker->TakeCausality();
  DWORD code = static_cast<DWORD>(static_cast<ICallbackManager*>(self)->RunWorker());
  LeaveWorkerApartment(joined);
  self->DropLifetime();
  worker->Ended();
  worker->Release();
  LeaveThroughExit(exit, code);
  return code;
}

HRESULT CallbackManagerProxy::SendToRegistration(uint32_t cookie, uint32_t value) {
  uint32_t id = slots_.RegistrationIdOf(cookie);
  if (!id) return E_FAIL;
  return RequestTo<kCodeRegistration, MethodNamed(kCodeRegistration, "SendToRegistration")>(s_.channel, s_.handle)
      .Word(id)
      .Word(value)
      .Send();
}

HRESULT CallbackManagerProxy::SendBlockToRegistration(uint32_t cookie, uint32_t first, uint32_t size, const void* bytes,
                                                      uint32_t second) {
  uint32_t id = slots_.RegistrationIdOf(cookie);
  if (!id) return E_FAIL;
  return RequestTo<kCodeRegistration, MethodNamed(kCodeRegistration, "SendBlockToRegistration"), Storage::Heap>(
             s_.channel, s_.handle)
      .Word(id)
      .Word(first)
      .Bytes(size, bytes)
      .Word(second)
      .Send();
}

HRESULT CallbackManagerProxy::SendValueToRegistration(uint32_t cookie, uint32_t first, uint32_t size, uint32_t value,
                                                      uint32_t second, uint32_t third) {
  uint32_t id = slots_.RegistrationIdOf(cookie);
  if (!id) return E_FAIL;
  return RequestTo<kCodeRegistration, MethodNamed(kCodeRegistration, "SendValueToRegistration"), Storage::Heap>(
             s_.channel, s_.handle)
      .Word(id)
      .Word(first)
      .WordBytes(size, value, second, third)
      .Word(second)
      .Word(third)
      .Send();
}

HRESULT CallbackManagerProxy::SendControlRequest(uint32_t word) {
  return RequestTo<kCodeControl, MethodNamed(kCodeControl, "SendControlRequest")>(s_.channel, s_.handle)
      .Word(AddressWord(&word))
      .Send();
}

}  // namespace zol
