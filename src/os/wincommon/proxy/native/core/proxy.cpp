#include "proxy.h"

#include "../channel/request.h"
#include "interface_kind.h"
#include "notify_hooks.h"
#include "registry.h"

namespace zol {

namespace {

// What a count reads as when the reply did not arrive: not 0, which would
// say the driver object is gone.
constexpr uint32_t kCountUnknown = 0xFFFFFFFF;

template <uint32_t Method>
uint32_t RemoteCount(HANDLE channel, uint32_t handle, int32_t kind) {
  if (kind == kKindForeign) return 0;
  uint32_t count;
  RequestTo<zolproto::kCodeUnknown, Method>(channel, handle).Word(uint32_t(kind)).Answer(&count, kCountUnknown).Send();
  return count;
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
  // The result slot travels as its value, 0; a success without the handle
  // it names is E_FAIL, which would otherwise wrap a handle never given.
  return RequestTo<zolproto::kCodeUnknown, zolproto::kMethodQueryInterface>(channel, handle)
      .Guid(riid)
      .SlotWord(*result)
      .Word(uint32_t(kind))
      .Answer(result)
      .Send();
}

uint32_t RemoteAddRef(HANDLE channel, uint32_t handle, const IID& own) {
  return RemoteCount<zolproto::kMethodAddRef>(channel, handle, InterfaceKindOf(own));
}

uint32_t RemoteRelease(HANDLE channel, uint32_t handle, const IID& own) {
  return RemoteCount<zolproto::kMethodRelease>(channel, handle, InterfaceKindOf(own));
}

uint32_t RemoteReleaseOfKind(HANDLE channel, uint32_t handle, int32_t kind) {
  return RemoteCount<zolproto::kMethodRelease>(channel, handle, kind);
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
  return static_cast<ULONG>(s.refs.fetch_add(1) + 1);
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
    kNotifyHooks.dropAdvises(self, s.handle);
    if (last) last(self);
  }
  RemoteRelease(s.channel, s.handle, s.iid);
  *destroy = s.LetGo(left == 0);
  return left;
}

void ConstructProxy(ProxyState& s, const IID& iid, uint32_t handle, bool holdsCallbacks) {
  InterlockedIncrement(&LiveObjectCount);
  s.handle = handle;
  s.refs.store(1);
  s.holds.store(1);
  s.iid = iid;
  s.channel = INVALID_HANDLE_VALUE;
  s.callbacks = nullptr;
  s.marshaler = nullptr;
  if (holdsCallbacks) kNotifyHooks.getCallbackManager(&s.callbacks);
}

void DestroyProxy(ProxyState& s, IUnknown* self) {
  // Normally empty by now; an advise that raced the last Release must not
  // outlive its proxy, or a later proxy at this address would inherit it.
  kNotifyHooks.dropAdvises(self, s.handle);
  if (s.callbacks) {
    s.callbacks->Release();
    s.callbacks = nullptr;
  }
  if (s.marshaler) {
    s.marshaler->Release();  // its own count: it holds no reference to the proxy
    s.marshaler = nullptr;
  }
  UnregisterProxy(s.handle, self);
  s.refs.store(0);
  s.handle = 0;
  InterlockedDecrement(&LiveObjectCount);
  if (s.channel != INVALID_HANDLE_VALUE) CloseDriverChannel(s.channel);
  s.channel = INVALID_HANDLE_VALUE;
}

bool OpenProxyChannel(ProxyState& s) { return OpenDriverChannel(&s.channel); }

}  // namespace zol
