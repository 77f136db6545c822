/* A plain C client: calls through lpVtbl, as C applications do. */
#include "../../src/os/wincommon/proxy/native/include/zolproxy.h"

HRESULT CClientGetPortA(IPlugin *plugin, uint32_t index, IPluginPort **port) {
    return plugin->lpVtbl->GetPortA(plugin, index, port);
}

HRESULT CClientListPlugins(IPlugin2 *plugin, const void *chunk, uint32_t *count, PluginListEntry **cursor) {
    return plugin->lpVtbl->ListPlugins(plugin, chunk, count, cursor);
}

HRESULT CClientSendValueE(IPlugin2 *plugin, uint32_t value) {
    return plugin->lpVtbl->SendValueE(plugin, value);
}

ULONG CClientRelease(IUnknown *object) {
    return object->lpVtbl->Release(object);
}
