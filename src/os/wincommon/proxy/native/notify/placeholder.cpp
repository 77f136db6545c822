// Stand-ins until the notification service lands.
#include "advise.h"
#include "callback_manager.h"

namespace zol {

HRESULT GetCallbackManager(ICallbackManager** out) {
  *out = nullptr;
  return E_FAIL;
}

HRESULT AdviseSink(ProxyState&, IUnknown*, IPluginNotifySink*, uint32_t, uint32_t* cookie) {
  // A caller that ignores the failure is left with 0, which names no registration.
  if (cookie) *cookie = 0;
  return E_FAIL;
}

HRESULT UnadviseSink(ProxyState&, IUnknown*, uint32_t) { return E_FAIL; }

// Nothing to withdraw, since AdviseSink here never registers a sink.
void DropAdvises(IUnknown*, uint32_t) {}

}  // namespace zol
