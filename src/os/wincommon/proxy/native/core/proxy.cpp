#include "proxy.h"

#include "../channel/channel.h"
#include "../channel/wire.h"
#include "../notify/advise.h"
#include "../notify/callback_manager.h"
#include "interface_kind.h"
#include "registry.h"

namespace zol {

namespace {

constexpr uint32_t kRemoteUnknown = 0xC3;
enum : uint32_t { kMethodQueryInterface = 0, kMethodAddRef = 1, kMethodRelease = 2 };

// What a count reads as when the reply did not arrive: not 0, which would
// say the driver object is gone.
constexpr uint32_t kCountUnknown = 0xFFFFFFFF;

uint32_t RemoteCount(HANDLE channel, uint32_t handle, int32_t kind, uint32_t method) {
  if (kind == kKindForeign) return 0;
  uint8_t request[16], reply[8];
  Writer w(request, sizeof request);
  w.Word(kRemoteUnknown).Word(method).Word(handle).Word(uint32_t(kind));
  return Reply(reply, Transact(channel, w, reply, sizeof reply)).Word(0, kCountUnknown);
}

// The proxy's free-threaded marshaler, made on first use. Two threads asking
// at once may both make one; the one that comes second gives its own back.
IUnknown* MarshalerOf(ProxyState& s, IUnknown* self, HRESULT* hr) {
  std::atomic_ref<IUnknown*> slot(s.marshaler);
  if (IUnknown* ftm = slot.load()) return ftm;
  IUnknown* made = nullptr;
  *hr = CoCreateFreeThreadedMarshaler(self, &made);
  if (FAILED(*hr) || !made) return nullptr;
  IUnknown* earlier = nullptr;
  if (slot.compare_exchange_strong(earlier, made)) return made;
  made->Release();
  return earlier;
}

}  // namespace

HRESULT RemoteQueryInterface(HANDLE channel, uint32_t handle, const IID& own, const IID& riid, uint32_t* result) {
  int32_t kind = InterfaceKindOf(own);
  if (kind == kKindForeign) {
    *result = 0;
    return E_FAIL;
  }
  uint8_t request[36], reply[8];
  Writer w(request, sizeof request);
  w.Word(kRemoteUnknown)
      .Word(kMethodQueryInterface)
      .Word(handle)
      .Record(riid)
      .Word(*result)  // the result slot travels as its value, 0
      .Word(uint32_t(kind));
  Reply r(reply, Transact(channel, w, reply, sizeof reply));
  *result = r.Word(4);
  // A success without the handle it names would wrap a handle never given.
  if (SUCCEEDED(r.Status()) && !r.Has(4, 4)) return E_FAIL;
  return r.Status();
}

uint32_t RemoteAddRef(HANDLE channel, uint32_t handle, const IID& own) {
  return RemoteCount(channel, handle, InterfaceKindOf(own), kMethodAddRef);
}

uint32_t RemoteRelease(HANDLE channel, uint32_t handle, const IID& own) {
  return RemoteCount(channel, handle, InterfaceKindOf(own), kMethodRelease);
}

uint32_t RemoteReleaseOfKind(HANDLE channel, uint32_t handle, int32_t kind) {
  return RemoteCount(channel, handle, kind, kMethodRelease);
}

HRESULT ForwardQueryInterface(ProxyState& s, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  uint32_t result = 0;
  HRESULT hr = RemoteQueryInterface(s.channel, s.handle, s.iid, riid, &result);
  if (FAILED(hr)) {
    *ppv = nullptr;
    return hr;
  }
  hr = GetProxy(result, riid, ppv);
  if (FAILED(hr)) RemoteRelease(s.channel, s.handle, s.iid);
  return hr;
}

HRESULT ForwardQueryInterface(ProxyState& s, IUnknown* self, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualGUID(riid, IID_IAgileObject)) {
    self->AddRef();
    *ppv = self;
    return S_OK;
  }
  if (IsEqualGUID(riid, IID_IMarshal)) {
    HRESULT hr = E_OUTOFMEMORY;
    IUnknown* ftm = MarshalerOf(s, self, &hr);
    if (!ftm) {
      *ppv = nullptr;
      return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    return ftm->QueryInterface(IID_IMarshal, ppv);
  }
  return ForwardQueryInterface(s, riid, ppv);
}

ULONG ForwardAddRef(ProxyState& s) {
  RemoteAddRef(s.channel, s.handle, s.iid);
  return static_cast<ULONG>(InterlockedIncrement(&s.refs));
}

LONG ForwardRelease(ProxyState& s, IUnknown* self, bool* destroy, void (*last)(IUnknown*)) {
  // Held before the decrement, so a release that overlaps the last one
  // keeps the proxy (and its channel) until it has sent its request.
  s.Hold();
  LONG left;
  if (!s.TakeReference(&left)) {
    *destroy = s.LetGo(false);
    return 0;
  }
  if (left == 0) {
    DropAdvises(self, s.handle);
    if (last) last(self);
  }
  RemoteRelease(s.channel, s.handle, s.iid);
  *destroy = s.LetGo(left == 0);
  return left;
}

void ConstructProxy(ProxyState& s, const IID& iid, uint32_t handle, bool holdsCallbacks) {
  InterlockedIncrement(&LiveObjectCount);
  s.handle = handle;
  s.refs = 1;
  s.holds = 1;
  s.iid = iid;
  s.channel = INVALID_HANDLE_VALUE;
  s.callbacks = nullptr;
  s.marshaler = nullptr;
  if (holdsCallbacks) GetCallbackManager(&s.callbacks);
}

void DestroyProxy(ProxyState& s, IUnknown* self) {
  // Normally empty by now; an advise that raced the last Release must not
  // outlive its proxy, or a later proxy at this address would inherit it.
  DropAdvises(self, s.handle);
  if (s.callbacks) {
    s.callbacks->Release();
    s.callbacks = nullptr;
  }
  if (s.marshaler) {
    s.marshaler->Release();  // its own count: it holds no reference to the proxy
    s.marshaler = nullptr;
  }
  UnregisterProxy(s.handle, self);
  s.refs = 0;
  s.handle = 0;
  InterlockedDecrement(&LiveObjectCount);
  if (s.channel != INVALID_HANDLE_VALUE) CloseDriverChannel(s.channel);
  s.channel = INVALID_HANDLE_VALUE;
}

bool OpenProxyChannel(ProxyState& s) { return OpenDriverChannel(&s.channel); }

}  // namespace zol
