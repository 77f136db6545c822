/* A client written as for Windows, for the tests of `zolctl run` and `zolctl replay`:
 *   run_client session VALUE   a whole session that exchanges VALUE, everything released
 *   run_client leak            keeps the manager, a plug-in, a port and an advise
 *   run_client exit N          a short session, then exit status N
 *   run_client crash           aborts while holding the manager
 *   run_client spawn           runs `run_client leak` as a child of its own, then a short session
 *   run_client nullsink        advises a null sink beside a real one, runs the engine, unadvises both
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zolproxy.h>

typedef struct Sink {
  IPluginNotifySink iface;
  volatile LONG calls;
} Sink;

static HRESULT STDMETHODCALLTYPE SinkQueryInterface(IPluginNotifySink* This, REFIID riid, void** ppv) {
  (void)riid;
  *ppv = This;
  return S_OK;
}
static ULONG STDMETHODCALLTYPE SinkAddRef(IPluginNotifySink* This) {
  (void)This;
  return 1;
}
static ULONG STDMETHODCALLTYPE SinkRelease(IPluginNotifySink* This) {
  (void)This;
  return 1;
}
static HRESULT STDMETHODCALLTYPE SinkNotify(IPluginNotifySink* This, uint32_t first, uint32_t second, uint32_t value) {
  (void)first, (void)second, (void)value;
  InterlockedIncrement(&((Sink*)This)->calls);
  return S_OK;
}
static const IPluginNotifySinkVtbl SinkTable = {SinkQueryInterface, SinkAddRef, SinkRelease, SinkNotify};
static Sink TheSink = {{&SinkTable}, 0};

static void Await(LONG calls) {
  for (int waited = 0; TheSink.calls < calls && waited < 5000; waited += 5) Sleep(5);
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "session";
  IPluginManager* manager = NULL;
  HRESULT hr =
      CoCreateInstance(&CLSID_PluginManager, NULL, CLSCTX_INPROC_SERVER, &IID_IPluginManager, (void**)&manager);
  if (FAILED(hr)) {
    fprintf(stderr, "run_client: CoCreateInstance: 0x%08lX\n", (unsigned long)hr);
    return 1;
  }
  if (strcmp(mode, "crash") == 0) abort();
  if (strcmp(mode, "spawn") == 0) {
    char command[4096];
    snprintf(command, sizeof command, "'%s' leak", argv[0]);
    if (system(command) != 0) return 1;
    mode = "exit";
  }
  if (strcmp(mode, "exit") == 0) {
    manager->lpVtbl->Release(manager);
    CoFreeUnusedLibraries();
    return argc > 2 ? atoi(argv[2]) : 0;
  }

  IPlugin* plugin = NULL;
  IPluginPort* port = NULL;
  IPluginEngine* engine = NULL;
  uint32_t cookie = 0;
  manager->lpVtbl->GetPluginByValue(manager, 1, &plugin);
  if (!plugin) return 1;
  plugin->lpVtbl->AdviseSink(plugin, &TheSink.iface, 5, &cookie);
  if (strcmp(mode, "leak") == 0) {
    plugin->lpVtbl->GetPortA(plugin, 0, &port);
    return 0;
  }

  // A null sink is registered like any other and never called: the real one still hears both events.
  uint32_t nullCookie = 0;
  HRESULT nullAdvise = strcmp(mode, "nullsink") == 0 ? plugin->lpVtbl->AdviseSink(plugin, NULL, 6, &nullCookie) : S_OK;
  plugin->lpVtbl->GetEngine(plugin, &engine);
  engine->lpVtbl->Start(engine);
  Await(1);
  engine->lpVtbl->Stop(engine);
  Await(2);
  plugin->lpVtbl->UnadviseSink(plugin, cookie);
  if (strcmp(mode, "nullsink") == 0)
    printf("AdviseSink(NULL): 0x%08lX, cookie %s; UnadviseSink: 0x%08lX\n", (unsigned long)nullAdvise,
           nullCookie ? "given" : "0", (unsigned long)plugin->lpVtbl->UnadviseSink(plugin, nullCookie));
  uint32_t value = argc > 2 ? (uint32_t)strtoul(argv[2], NULL, 0) : 0;
  hr = plugin->lpVtbl->ExchangeValue(plugin, &value);
  printf("ExchangeValue: 0x%08lX, %u notifications\n", (unsigned long)hr, (unsigned)TheSink.calls);
  engine->lpVtbl->Release(engine);
  plugin->lpVtbl->Release(plugin);
  manager->lpVtbl->Release(manager);
  CoFreeUnusedLibraries();
  return 0;
}
