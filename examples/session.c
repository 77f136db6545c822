/*
 * A whole session from C, written as for Windows: nothing in it knows the
 * host layer. Build it against the SDK (README.md, "Building a client") and
 * run it with `zolctl run -- ./session_c`.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <zolproxy.h>

/* A sink in C: the interface first, the client's state after it. Notify runs
   on the library's worker thread. */
typedef struct Sink {
  IPluginNotifySink iface;
  volatile LONG calls;
  uint32_t first, second, value; /* the last notification */
} Sink;

static HRESULT STDMETHODCALLTYPE SinkQueryInterface(IPluginNotifySink* This, REFIID riid, void** ppv) {
  if (!IsEqualIID(riid, &IID_IUnknown) && !IsEqualIID(riid, &IID_IPluginNotifySink)) {
    *ppv = NULL;
    return E_NOINTERFACE;
  }
  *ppv = This;
  return S_OK;
}

/* The sink lives as long as main: no counting needed. */
static ULONG STDMETHODCALLTYPE SinkAddRef(IPluginNotifySink* This) {
  (void)This;
  return 1;
}

static ULONG STDMETHODCALLTYPE SinkRelease(IPluginNotifySink* This) {
  (void)This;
  return 1;
}

static HRESULT STDMETHODCALLTYPE SinkNotify(IPluginNotifySink* This, uint32_t first, uint32_t second, uint32_t value) {
  Sink* sink = (Sink*)This;
  sink->first = first;   /* the event: 1 engine started, 2 stopped, 3 port connected, ... */
  sink->second = second; /* its argument: here the engine's number */
  sink->value = value;   /* what we gave AdviseSink */
  InterlockedIncrement(&sink->calls);
  return S_OK;
}

static const IPluginNotifySinkVtbl SinkTable = {SinkQueryInterface, SinkAddRef, SinkRelease, SinkNotify};

static int AwaitNotifications(Sink* sink, LONG calls) {
  for (int waited = 0; sink->calls < calls && waited < 5000; waited += 10) Sleep(10);
  return sink->calls >= calls;
}

static int Failed(const char* what, HRESULT hr) {
  fprintf(stderr, "session_c: %s failed: 0x%08lX\n", what, (unsigned long)hr);
  return 1;
}

static int Session(IPluginManager* manager) {
  IPlugin* plugin = NULL;
  IPluginEngine* engine = NULL;
  HRESULT hr = manager->lpVtbl->GetPluginByValue(manager, 1, &plugin);
  if (FAILED(hr)) return Failed("GetPluginByValue", hr);
  hr = plugin->lpVtbl->GetEngine(plugin, &engine);
  if (FAILED(hr)) {
    plugin->lpVtbl->Release(plugin);
    return Failed("GetEngine", hr);
  }

  /* Notifications: a sink advised on a plug-in hears its engine. */
  Sink sink = {{&SinkTable}, 0, 0, 0, 0};
  uint32_t cookie = 0;
  hr = plugin->lpVtbl->AdviseSink(plugin, &sink.iface, 42, &cookie);
  if (SUCCEEDED(hr)) {
    engine->lpVtbl->Start(engine);
    if (AwaitNotifications(&sink, 1))
      printf("Notify(%u, %u, %u): engine %u started\n", sink.first, sink.second, sink.value, sink.second);
    engine->lpVtbl->Stop(engine);
    if (AwaitNotifications(&sink, 2))
      printf("Notify(%u, %u, %u): engine %u stopped\n", sink.first, sink.second, sink.value, sink.second);
    /* After this returns no Notify runs for this advise: the sink may go. */
    plugin->lpVtbl->UnadviseSink(plugin, cookie);
  }

  /* Lists: with no list (a null cursor) ListPlugins only counts; with one,
     count is the capacity going in and the number written coming out, and
     the cursor moves past the entries. "ALL " lists every plug-in. */
  static const unsigned char all[8] = {'A', 'L', 'L', ' ', 0, 0, 0, 0};
  uint32_t count = 0;
  PluginListEntry* cursor = NULL;
  hr = plugin->lpVtbl->ListPlugins(plugin, all, &count, &cursor);
  printf("ListPlugins with no list: 0x%08lX, %u plug-ins\n", (unsigned long)hr, count);
  PluginListEntry* entries = calloc(count ? count : 1, sizeof *entries);
  if (entries) {
    cursor = entries;
    hr = plugin->lpVtbl->ListPlugins(plugin, all, &count, &cursor);
    printf("ListPlugins: 0x%08lX, %u entries, cursor moved by %u\n", (unsigned long)hr, count,
           (unsigned)(cursor - entries));
    for (uint32_t i = 0; SUCCEEDED(hr) && i < count; i++) {
      /* Each entry holds an IPlugin pointer with a reference of its own. */
      IPlugin* listed = (IPlugin*)(uintptr_t)entries[i].plugin;
      printf("  plug-in %u\n", entries[i].tag);
      if (listed) listed->lpVtbl->Release(listed);
    }
    free(entries);
  }

  /* The plug-in's identity: the same IUnknown whichever of its proxies asks. */
  IUnknown* unknown = NULL;
  hr = plugin->lpVtbl->QueryInterface(plugin, &IID_IUnknown, (void**)&unknown);
  printf("QueryInterface(IID_IUnknown): 0x%08lX\n", (unsigned long)hr);
  if (SUCCEEDED(hr)) unknown->lpVtbl->Release(unknown);

  engine->lpVtbl->Release(engine);
  plugin->lpVtbl->Release(plugin);
  return 0;
}

int main(void) {
  CoInitialize(NULL);
  IPluginManager* manager = NULL;
  HRESULT hr =
      CoCreateInstance(&CLSID_PluginManager, NULL, CLSCTX_INPROC_SERVER, &IID_IPluginManager, (void**)&manager);
  if (hr == REGDB_E_CLASSNOTREG)
    fprintf(stderr, "session_c: PluginManager is not registered (regsvr32 / zolctl register, or zolctl run)\n");
  else if (hr == CLASS_E_CLASSNOTAVAILABLE)
    fprintf(stderr, "session_c: the driver is not there (start it, or run under zolctl run)\n");
  if (FAILED(hr)) return Failed("CoCreateInstance", hr);

  int result = Session(manager);
  manager->lpVtbl->Release(manager);

  /* Every proxy released: the library may go. */
  CoFreeUnusedLibraries();
  CoUninitialize();
  return result;
}
