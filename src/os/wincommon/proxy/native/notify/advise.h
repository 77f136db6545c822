// Notification registration shared by every proxy that has the
// AdviseSink / UnadviseSink pair.
//
// Notify runs on the library's worker thread. Once UnadviseSink (or the
// proxy's last Release) has returned, the sink gets no further call and may
// go; until then the client keeps it alive. UnadviseSink waits for a Notify
// of that advise already running on the worker, so a client must not
// unadvise while holding something its own Notify waits for.
#pragma once

#include "../core/proxy.h"
#include "../include/zolproxy.h"
#include "../platform.h"

namespace zol {

HRESULT AdviseSink(ProxyState& s, IUnknown* proxy, IPluginNotifySink* sink, uint32_t value, uint32_t* cookie);
HRESULT UnadviseSink(ProxyState& s, IUnknown* proxy, uint32_t cookie);

// Withdraws the advises a client left on a proxy; its last Release calls it.
void DropAdvises(IUnknown* proxy, uint32_t handle);

// The slot callback of every advise: a notification becomes the sink's
// Notify(first data word, second data word, advise value).
void STDMETHODCALLTYPE NotifyTrampoline(uint32_t reason, CallbackSlot* slot, void* data);

}  // namespace zol
