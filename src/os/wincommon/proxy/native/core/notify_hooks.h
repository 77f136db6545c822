// What the proxy core needs of the notification service, which lives above
// it: the callback manager every proxy holds a reference to, and the
// withdrawal of the advises a client left on a proxy. The core owns the
// hooks; the service fills them in (notify/advise.cpp), as the proxy classes
// fill in the registry's table (proxy_class.h).
#pragma once

#include "../include/zolproxy.h"
#include "../platform.h"

namespace zol {

struct NotifyHooks {
  // A counted reference to the process-wide callback manager in *out, made
  // on first use; null and a failure when it cannot be had.
  HRESULT (*getCallbackManager)(ICallbackManager** out);
  // Withdraws what a client left advised on the proxy; its last Release and
  // its destruction call it.
  void (*dropAdvises)(IUnknown* proxy, uint32_t handle);
};

// Defined beside the advises.
extern const NotifyHooks kNotifyHooks;

}  // namespace zol
