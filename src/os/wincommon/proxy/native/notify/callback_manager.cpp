// The callback manager proxy's life, its IUnknown, the worker's start and
// stop, and the requests addressed to one registration. Registrations are in
// registration.cpp, the worker's loop in worker.cpp.
#include "callback_manager.h"

#include <atomic>
#include <new>

#include "../channel/channel.h"
#include "../channel/wire.h"
#include "../core/lock.h"
#include "../core/registry.h"
#include "../interfaces/call.h"
#include "callback_manager_proxy.h"

namespace zol {

namespace {

constexpr uint32_t kRootHandle = 0xA5A50000;
constexpr uint32_t kNoTag = 0xFFFF;
constexpr SIZE_T kWorkerStack = 4096;
constexpr DWORD kStopPolls = 11;
constexpr DWORD kStopPollMs = 500;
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
  HRESULT hr = RemoteQueryInterface(channel, kRootHandle, IID_IUnknown, IID_ICallbackManager, &root);
  if (SUCCEEDED(hr)) tag = root & 0xFFFF;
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
  *out = static_cast<ICallbackManager*>(manager);
  return S_OK;
}

CallbackManagerProxy::CallbackManagerProxy(const IID& iid, uint32_t handle) {
  s_.refs = 1;
  s_.handle = handle;
  s_.iid = iid;
  ProxyHooks hooks;
  hooks.onUnload = ClearKeepAliveForUnload;
  RegisterProxy(handle, static_cast<ICallbackManager*>(this), iid, &s_.refs, hooks);
}

CallbackManagerProxy::~CallbackManagerProxy() {
  Retire();
  if (thread_) CloseHandle(thread_);
}

void CallbackManagerProxy::Retire() {
  if (retired_) return;
  retired_ = true;
  {
    Locked guard(ManagerLock());
    if (the_manager == this) the_manager = nullptr;
  }
  slots_.SetWorker(0);  // a worker still running dispatches nothing more and leaves when it wakes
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

bool CallbackManagerProxy::AddLocalRef() {
  for (;;) {
    LONG n = s_.refs;
    if (n <= 0) return false;
    if (InterlockedCompareExchange(&s_.refs, n + 1, n) == n) return true;
  }
}

void CallbackManagerProxy::AddDriverRef() { RemoteAddRef(s_.channel, s_.handle, s_.iid); }

// At count 2 only the module's reference is left after this one: the last
// proxy is letting go, so the worker has nothing left to deliver.
ULONG CallbackManagerProxy::Release() {
  if (started_ && RunningManagerCount() == 1 && s_.refs == 2) StopWorker();
  RemoteRelease(s_.channel, s_.handle, s_.iid);
  LONG left;
  for (;;) {
    LONG seen = s_.refs;
    // Kept alive, the count stays at 1 rather than passing through 0, so
    // nothing ever finds a 0 count on an object that lives on.
    if (seen == 1 && keep_alive_) return kKeptAlive;
    if (InterlockedCompareExchange(&s_.refs, seen - 1, seen) == seen) {
      left = seen - 1;
      break;
    }
  }
  if (left != 0) return static_cast<ULONG>(left);
  Retire();
  DropLifetime();
  return 0;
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

HRESULT CallbackManagerProxy::Send(uint32_t code, uint32_t method) {
  return Call(s_.channel, code, method, s_.handle).Send();
}

HRESULT CallbackManagerProxy::StartWorker() {
  {
    SlotTable::Guard guard(slots_);
    if (started_ || starting_) return S_OK;
    starting_ = true;
  }
  HRESULT hr = Send(kCallbackCode, kMethodStart);
  bool running = false;
  {
    // Held until the worker is known, so the thread's first check finds it.
    SlotTable::Guard guard(slots_);
    starting_ = false;
    if (SUCCEEDED(hr)) {
      InterlockedIncrement(&lifetime_);  // the thread's own hold on the object
      thread_ = CreateThread(nullptr, kWorkerStack, WorkerMain, static_cast<ICallbackManager*>(this), 0, &thread_id_);
      if (thread_) {
        slots_.SetWorker(thread_id_);
        started_ = 1;
        running = true;
      } else {
        InterlockedDecrement(&lifetime_);
        hr = E_OUTOFMEMORY;
      }
    }
  }
  if (!running) return hr;
  SendControlRequest(0);
  InterlockedIncrement(&running_managers);
  return hr;
}

HRESULT CallbackManagerProxy::StopWorker() {
  HANDLE thread;
  DWORD threadId;
  {
    SlotTable::Guard guard(slots_);
    if (!started_) return S_OK;
    started_ = 0;
    slots_.SetWorker(0);
    thread = thread_;
    threadId = thread_id_;
    thread_ = nullptr;
  }
  HRESULT hr = Send(kCallbackCode, kMethodStop);  // the pending wait fails and the loop ends
  InterlockedDecrement(&running_managers);
  // Polled at most 11 times, 500 ms each; the wait returns early once the
  // thread has ended. A worker stopping its own manager from a callback
  // ends after that callback, so it is not waited for.
  if (threadId != GetCurrentThreadId()) {
    DWORD code = 0;
    for (DWORD i = 0; i < kStopPolls && GetExitCodeThread(thread, &code) && code == STILL_ACTIVE; ++i)
      WaitForSingleObject(thread, kStopPollMs);
  }
  // A worker that outlives the wait keeps the object, its table and the
  // table's mutex alive by its own hold; the handle is not needed for that.
  CloseHandle(thread);
  return hr;
}

DWORD WINAPI CallbackManagerProxy::WorkerMain(LPVOID parameter) {
  auto* manager = static_cast<ICallbackManager*>(parameter);
  DWORD code = static_cast<DWORD>(manager->RunWorker());
  static_cast<CallbackManagerProxy*>(manager)->DropLifetime();
  return code;
}

HRESULT CallbackManagerProxy::SendToRegistration(uint32_t cookie, uint32_t value) {
  uint32_t id = slots_.RegistrationIdOf(cookie);
  if (!id) return E_FAIL;
  return Call(s_.channel, kRegistrationCode, 0, s_.handle).Word(id).Word(value).Send();
}

HRESULT CallbackManagerProxy::SendBlockToRegistration(uint32_t cookie, uint32_t first, uint32_t size,
                                                      const void* bytes, uint32_t second) {
  uint32_t id = slots_.RegistrationIdOf(cookie);
  if (!id) return E_FAIL;
  return Call(s_.channel, kRegistrationCode, 1, s_.handle, Storage::Heap)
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
  SizeSum requestSize;
  requestSize.Add(32).Add(size);
  if (!requestSize.Fits()) return E_OUTOFMEMORY;
  HeapPair buffers(requestSize.Get(), 4);
  if (!buffers.Ok()) return E_OUTOFMEMORY;
  // The sized bytes are those of the value argument, running on into second
  // and third when size exceeds 4; past the three words they are zeros.
  const uint32_t words[3] = {value, second, third};
  const uint32_t own = size < sizeof words ? size : sizeof words;
  Writer w(buffers.request().data(), requestSize.Get());
  w.Word(kRegistrationCode).Word(2).Word(s_.handle).Word(id).Word(first).Word(size);
  w.Bytes(words, own).Zeros(size - own).Word(second).Word(third);
  uint8_t* reply = buffers.reply().data();
  return Reply(reply, Transact(s_.channel, buffers.request().data(), w.size(), reply, 4)).Status();
}

HRESULT CallbackManagerProxy::SendControlRequest(uint32_t word) {
  return Call(s_.channel, kManagerControlCode, kManagerControlMethod, s_.handle).Word(AddressWord(&word)).Send();
}

}  // namespace zol
