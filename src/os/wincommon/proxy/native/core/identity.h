// The identity of a driver object: what QueryInterface(IID_IUnknown) answers
// on every proxy of it. COM compares objects by this pointer, so there is
// one per driver object, whichever interface it was reached through, and
// another object never answers the same one.
//
// The driver names the object's IUnknown with a handle like any other
// interface, and the identity is the proxy of that handle under IUnknown's
// kind: registered, counted and released like every proxy (each local
// reference one of the driver's), so an IUnknown* argument travels as its
// handle and the unload pass gives its references back. It serves nothing
// but IUnknown: any other identifier is asked of the driver.
#pragma once

#include "proxy.h"

namespace zol {

class IdentityProxy final : public Proxy<IUnknown> {
 public:
  IdentityProxy(const IID& iid, uint32_t handle) : Proxy<IUnknown>(iid, handle, false) {}
};

// The row of GetProxy's table for IID_IUnknown.
HRESULT CreateIdentity(const IID& iid, uint32_t handle, void** out);

}  // namespace zol
