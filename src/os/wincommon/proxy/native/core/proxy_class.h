// The table GetProxy builds proxies from: one row per interface that has a
// proxy class. The rows live with the classes (interfaces/proxy_classes.cpp),
// so adding a class never touches the core.
#pragma once

#include <new>

#include "../platform.h"
#include "registry.h"

namespace zol {

struct ProxyClass {
  const IID* iid;
  int32_t kind;  // InterfaceKindOf(*iid)
  // Builds, registers and opens the proxy; S_OK, E_OUTOFMEMORY or E_FAIL,
  // with *out the interface pointer or null.
  HRESULT (*create)(const IID& iid, uint32_t handle, void** out);
};

// Defined beside the proxy classes.
extern const ProxyClass kProxyClasses[];
extern const unsigned kProxyClassCount;

// The usual creation: construct, open the channel, then enter the proxy in
// the registry, so no other thread sees it before it can talk to the driver.
// When the device is missing the proxy goes again through its virtual
// destructor, never having been visible. When another thread entered a
// proxy for the same pair meanwhile, that one is answered and this one goes
// again without a word to the driver: the driver's reference it stood for
// passes to the other's new local reference.
template <class P, class Interface>
HRESULT CreateProxy(const IID& iid, uint32_t handle, void** out) {
  *out = nullptr;
  P* proxy = new (std::nothrow) P(iid, handle);
  if (!proxy) return E_OUTOFMEMORY;
  if (FAILED(proxy->OpenChannel())) {
    delete proxy;
    return E_FAIL;
  }
  IUnknown* published = proxy->Publish();
  if (published != static_cast<Interface*>(proxy)) delete proxy;
  if (!published) return E_OUTOFMEMORY;
  *out = published;
  return S_OK;
}

}  // namespace zol
