/*
 * Creates identity proxies through the shared CreateProxy path.
 */
#include "identity.h"

#include "proxy_class.h"

namespace zol {

HRESULT CreateIdentity(const IID& iid, uint32_t handle, void** out) {
  // Losing a registration race yields the other thread's live proxy.
  return CreateProxy<IdentityProxy, IUnknown>(iid, handle, out);
}

}  // namespace zol
