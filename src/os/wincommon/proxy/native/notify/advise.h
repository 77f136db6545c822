// Notification registration shared by every proxy that has the
// AdviseSink / UnadviseSink pair.
#pragma once

#include "../core/proxy.h"
#include "../include/zolproxy.h"
#include "../platform.h"

namespace zol {

HRESULT AdviseSink(ProxyState& s, IUnknown* proxy, IPluginNotifySink* sink, uint32_t value, uint32_t* cookie);
HRESULT UnadviseSink(ProxyState& s, IUnknown* proxy, uint32_t cookie);

// Withdraws the advises a client left on a proxy; its last Release calls it.
void DropAdvises(IUnknown* proxy, uint32_t handle);

}  // namespace zol
