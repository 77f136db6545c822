// The callback manager proxy's life, its IUnknown, and the requests
// addressed to one registration. Registrations are in registration.cpp, the
// worker's state in worker_control.cpp, its loop in worker.cpp.
#include "callback_manager.h"

#include <atomic>
#include <new>

#include "../channel/channel.h"
#include "../channel/request.h"
#include "../core/registry.h"
#include "../lock.h"
#include "callback_manager_proxy.h"

namespace zol {

namespace {

constexpr uint32_t kNoTag = zolproto::kTrailerTagMask;  // every bit of a tag: not asked yet
constexpr ULONG kKeptAlive = 0xBEEF;

std::atomic<uint32_t> tag{kNoTag};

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

CallbackManagerProxy::CallbackManagerProxy(const IID& iid, uint32_t handle) : worker_(Worker::Create(this)) {
  s_.refs.store(1);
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
  s_.refs.store(0);
  s_.handle = 0;
  CloseDriverChannel(s_.channel);
  s_.channel = INVALID_HANDLE_VALUE;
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
  for (LONG seen = s_.refs.load();;) {
    // Kept alive, the count stays at 1 rather than passing through 0, so
    // nothing ever finds a 0 count on an object that lives on.
    if (seen == 1 && keep_alive_) {
      left = -1;
      break;
    }
    if (s_.refs.compare_exchange_weak(seen, seen - 1)) {
      left = seen - 1;
      break;
    }
  }
  if (left == 1) worker_->Stop(Worker::StopCase::OnlyModuleLeft);
  if (left == 0) worker_->Stop(Worker::StopCase::Always);
  RemoteRelease(s_.channel, s_.handle, s_.iid);
  if (s_.LetGo(left == 0)) {
    Retire();
    if (worker_->OwnerGone()) delete this;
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
  keep_alive_ = true;
  return S_OK;
}

HRESULT CallbackManagerProxy::ClearKeepAlive() {
  keep_alive_ = false;
  return S_OK;
}

HRESULT CallbackManagerProxy::StartWorker() { return worker_->Start(); }

HRESULT CallbackManagerProxy::StopWorker() { return worker_->Stop(Worker::StopCase::Always); }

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
