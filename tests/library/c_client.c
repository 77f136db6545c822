/* A plain C client: calls through lpVtbl, as C applications do, and has a sink of its own. */
#include <zolproxy.h>

HRESULT CClientGetPortA(IPlugin* plugin, uint32_t index, IPluginPort** port) {
  return plugin->lpVtbl->GetPortA(plugin, index, port);
}

HRESULT CClientListPlugins(IPlugin2* plugin, const void* chunk, uint32_t* count, PluginListEntry** cursor) {
  return plugin->lpVtbl->ListPlugins(plugin, chunk, count, cursor);
}

HRESULT CClientSendValueE(IPlugin2* plugin, uint32_t value) { return plugin->lpVtbl->SendValueE(plugin, value); }

ULONG CClientRelease(IUnknown* object) { return object->lpVtbl->Release(object); }

/* A sink written in C: the interface pointer is its first member, the
   client's state follows. */
typedef struct CSink {
  IPluginNotifySink iface;
  uint32_t calls;
  uint32_t last[3];
} CSink;

static HRESULT STDMETHODCALLTYPE CSinkQueryInterface(IPluginNotifySink* This, REFIID riid, void** ppv) {
  (void)This;
  (void)riid;
  *ppv = 0;
  return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE CSinkAddRef(IPluginNotifySink* This) {
  (void)This;
  return 1;
}

static ULONG STDMETHODCALLTYPE CSinkRelease(IPluginNotifySink* This) {
  (void)This;
  return 1;
}

static HRESULT STDMETHODCALLTYPE CSinkNotify(IPluginNotifySink* This, uint32_t first, uint32_t second, uint32_t value) {
  CSink* sink = (CSink*)This;
  sink->calls++;
  sink->last[0] = first;
  sink->last[1] = second;
  sink->last[2] = value;
  return S_OK;
}

static const IPluginNotifySinkVtbl CSinkTable = {CSinkQueryInterface, CSinkAddRef, CSinkRelease, CSinkNotify};
static CSink TheSink = {{&CSinkTable}, 0, {0, 0, 0}};

/* Advises the C sink on plugin, its record cleared. */
HRESULT CClientAdviseSink(IPlugin* plugin, uint32_t value, uint32_t* cookie) {
  TheSink.calls = 0;
  TheSink.last[0] = TheSink.last[1] = TheSink.last[2] = 0;
  return plugin->lpVtbl->AdviseSink(plugin, &TheSink.iface, value, cookie);
}

/* The number of Notify calls the C sink took; the last one's arguments. */
uint32_t CClientSinkCalls(uint32_t last[3]) {
  last[0] = TheSink.last[0];
  last[1] = TheSink.last[1];
  last[2] = TheSink.last[2];
  return TheSink.calls;
}
