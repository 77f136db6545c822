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

uint32_t RemoteCount(HANDLE channel, uint32_t handle, const IID& own, uint32_t method) {
  int32_t kind = InterfaceKindOf(own);
  if (kind == kKindForeign) return 0;
  uint8_t request[16], reply[8];
  Writer(request, sizeof request).Word(kRemoteUnknown).Word(method).Word(handle).Word(uint32_t(kind));
  return Reply(reply, Transact(channel, request, sizeof request, reply, sizeof reply)).Word(0, kCountUnknown);
}

}  // namespace

HRESULT RemoteQueryInterface(HANDLE channel, uint32_t handle, const IID& own, const IID& riid, uint32_t* result) {
  int32_t kind = InterfaceKindOf(own);
  if (kind == kKindForeign) {
    *result = 0;
    return E_FAIL;
  }
  uint8_t request[36], reply[8];
  Writer(request, sizeof request)
      .Word(kRemoteUnknown)
      .Word(kMethodQueryInterface)
      .Word(handle)
      .Record(riid)
      .Word(*result)  // the result slot travels as its value, 0
      .Word(uint32_t(kind));
  Reply r(reply, Transact(channel, request, sizeof request, reply, sizeof reply));
  *result = r.Word(4);
  return r.Status();
}

uint32_t RemoteAddRef(HANDLE channel, uint32_t handle, const IID& own) {
  return RemoteCount(channel, handle, own, kMethodAddRef);
}

uint32_t RemoteRelease(HANDLE channel, uint32_t handle, const IID& own) {
  return RemoteCount(channel, handle, own, kMethodRelease);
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

ULONG ForwardAddRef(ProxyState& s) {
  RemoteAddRef(s.channel, s.handle, s.iid);
  return static_cast<ULONG>(InterlockedIncrement(&s.refs));
}

LONG ForwardRelease(ProxyState& s, IUnknown* self) {
  if (s.refs == 1) DropAdvises(self, s.handle);
  RemoteRelease(s.channel, s.handle, s.iid);
  return InterlockedDecrement(&s.refs);
}

void ConstructProxy(ProxyState& s, IUnknown* self, const IID& iid, uint32_t handle, bool holdsCallbacks) {
  InterlockedIncrement(&LiveObjectCount);
  s.handle = handle;
  s.refs = 1;
  s.iid = iid;
  s.channel = INVALID_HANDLE_VALUE;
  s.callbacks = nullptr;
  if (holdsCallbacks) GetCallbackManager(&s.callbacks);
  RegisterProxy(handle, self, iid, &s.refs);
}

void DestroyProxy(ProxyState& s, IUnknown* self) {
  if (s.callbacks) {
    s.callbacks->Release();
    s.callbacks = nullptr;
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
