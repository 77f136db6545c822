// The proxy registry: every live proxy under (remote handle, interface kind),
// and GetProxy, the one place where a handle from the driver becomes an
// interface pointer.
//
// The entries keep their insertion order in an ObjectList (the unload pass
// walks it with the list's shared cursor). Lookups go through hash indexes
// beside it that answer exactly what a walk from the head would: the first
// entry in insertion order. Every change takes the registry lock, which is
// recursive and never held across a driver request or a call out; so does
// every lookup but GetProxy's hit, which reads the (handle, kind) index
// without it.
#pragma once

#include <atomic>

#include "../platform.h"

namespace zol {

// The process-wide count of live objects that DllCanUnloadNow reads.
extern LONG LiveObjectCount;

struct ProxyState;

// refs is the proxy's local reference count, which GetProxy raises when it
// hands out an already registered proxy. onUnload, when given, runs once on
// the proxy before the unload pass releases it. destroy, given with the
// proxy's whole state, lets the unload pass hold the proxy while it releases
// it: a last Release on another thread then cannot free it under the pass,
// and the pass destroys it itself when its hold is the last.
struct ProxyHooks {
  void (*onUnload)(IUnknown* proxy) = nullptr;
  void (*destroy)(IUnknown* proxy) = nullptr;
};
bool RegisterProxy(uint32_t handle, IUnknown* proxy, const IID& iid, std::atomic<LONG>* refs,
                   const ProxyHooks& hooks = {});

// Enters a proxy that is built and open, in one step with the lookup: when
// another thread entered a live proxy of the same pair first, that one is
// answered with one more local reference and the built one stays out of the
// registry (its creator destroys it). Null when the entry cannot be had.
// A proxy is never visible before it is complete.
IUnknown* PublishProxy(uint32_t handle, IUnknown* proxy, const IID& iid, std::atomic<LONG>* refs,
                       const ProxyHooks& hooks = {});
IUnknown* PublishProxy(uint32_t handle, IUnknown* proxy, const IID& iid, ProxyState& state, const ProxyHooks& hooks);
bool UnregisterProxy(uint32_t handle, IUnknown* proxy);

// The proxy of the first entry with that handle and kind (or, for
// FindProxyByHandle, any kind); null when there is none. No reference added.
IUnknown* FindProxy(uint32_t handle, int32_t kind);
IUnknown* FindProxyByHandle(uint32_t handle);

// RH(x): the handle x is registered under; 0 for null and foreign pointers.
uint32_t RemoteHandleOf(const void* proxy);

// The registered proxy of (handle, iid) with one more local reference, or a
// new registered and opened one. S_OK, E_OUTOFMEMORY or E_FAIL; *out null on
// failure. Sends nothing.
HRESULT GetProxy(uint32_t handle, const IID& iid, void** out);
// The same for a caller that knows the interface's kind already (the stubs do).
HRESULT GetProxyOfKind(uint32_t handle, int32_t kind, void** out);
// A handle a reply carried with its reference, made a proxy as GetProxyOfKind
// does. When no proxy can be had for it, that reference goes back to the
// driver on `channel` (the requester's): nothing stays held for a pointer the
// caller never got.
HRESULT WrapHandle(HANDLE channel, uint32_t handle, int32_t kind, void** out);

// Process detach: gives back every reference left on a registered proxy, the
// callback manager last; ends with an empty registry. threadsGone: the
// process is ending and its other threads have been ended wherever they were,
// so a Release they had under way will never finish and is not waited for.
void ReleaseAllProxies(bool threadsGone = false);

// Number of registered proxies.
int32_t RegisteredProxyCount();

}  // namespace zol
