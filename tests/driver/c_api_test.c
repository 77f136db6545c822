/* The reference driver's C API from C, with zolproxy.so as its client: no C++ anywhere. */
#include <stdio.h>
#include <string.h>

#include <zoldriver.h>
#include <zolproxy.h>

static int failures;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: CHECK(%s) failed\n", __FILE__, __LINE__, #cond); \
      failures++;                                                              \
    }                                                                          \
  } while (0)

typedef struct Sink {
  IPluginNotifySink iface;
  volatile LONG calls;
  uint32_t last[3];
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
  Sink* sink = (Sink*)This;
  sink->last[0] = first;
  sink->last[1] = second;
  sink->last[2] = value;
  InterlockedIncrement(&sink->calls);
  return S_OK;
}
static const IPluginNotifySinkVtbl SinkTable = {SinkQueryInterface, SinkAddRef, SinkRelease, SinkNotify};

static int AwaitCalls(Sink* sink, LONG calls) {
  for (int waited = 0; sink->calls < calls && waited < 5000; waited += 5) Sleep(5);
  return sink->calls >= calls;
}

/* The one object of `kind` (and plug-in or port `number`) holding references, or a zeroed record. */
static ZolDriverObject Find(ZolDriver* driver, uint32_t kind, uint32_t number) {
  ZolDriverObject objects[16], none = {0, 0, 0, 0, 0};
  uint32_t n = ZolDriverObjects(driver, objects, 16);
  for (uint32_t i = 0; i < n && i < 16; i++)
    if (objects[i].kind == kind && objects[i].number == number) return objects[i];
  return none;
}

static IPluginManager* CreateManager(HMODULE module) {
  typedef HRESULT(STDAPICALLTYPE * GetClassObjectFn)(REFCLSID, REFIID, void**);
  GetClassObjectFn get = (GetClassObjectFn)(void*)GetProcAddress(module, "DllGetClassObject");
  IClassFactory* factory = NULL;
  IPluginManager* manager = NULL;
  if (!get || FAILED(get(&CLSID_PluginManager, &IID_IClassFactory, (void**)&factory))) return NULL;
  factory->lpVtbl->CreateInstance(factory, NULL, &IID_IPluginManager, (void**)&manager);
  factory->lpVtbl->Release(factory);
  return manager;
}

int main(void) {
  ZolDriver* driver = ZolDriverCreate();
  CHECK(driver != NULL);
  CHECK(ZolDriverInstall(driver, NULL));
  CHECK(ZolDriverInstall(driver, ZOLDRV_FALLBACK_DEVICE_PATH));
  CHECK(ZolDriverInstalled() == NULL); /* not loaded as a driver module */
  CHECK(strcmp(ZolDriverKindName(ZOLDRV_KIND_PLUGIN), "plug-in") == 0);
  CHECK(strcmp(ZolDriverKindName(99), "object") == 0);

  HMODULE module = LoadLibraryA(ZOLPROXY_PATH);
  CHECK(module != NULL);
  IPluginManager* manager = module ? CreateManager(module) : NULL;
  CHECK(manager != NULL);
  if (!manager) return 1;

  /* A plug-in and a port: one reference each, listed by kind and number. */
  IPlugin* plugin = NULL;
  IPluginPort* port = NULL;
  CHECK(manager->lpVtbl->GetPluginByValue(manager, 1, &plugin) == S_OK);
  CHECK(plugin->lpVtbl->GetPortB(plugin, 0, &port) == S_OK);
  ZolDriverObject p = Find(driver, ZOLDRV_KIND_PLUGIN, 1);
  ZolDriverObject o = Find(driver, ZOLDRV_KIND_PORT, 2); /* outputs follow the two inputs */
  CHECK(p.handle >> 24 == 'P' && p.references == 1);
  CHECK(o.handle >> 24 == 'O' && o.plugin == 1 && o.references == 1);
  CHECK(ZolDriverReferencesOf(driver, p.handle) == 1);
  CHECK(ZolDriverReferencesOf(driver, 0x12345678) == 0);
  CHECK(ZolDriverObjects(driver, NULL, 0) >= 3); /* the manager, the plug-in, the port (and the callback manager) */

  /* An advise is a registration; an injected event reaches the sink on the plug-in and on its port. */
  Sink sink = {{&SinkTable}, 0, {0, 0, 0}};
  uint32_t cookie = 0;
  CHECK(plugin->lpVtbl->AdviseSink(plugin, &sink.iface, 77, &cookie) == S_OK);
  CHECK(ZolDriverRegistrations(driver) == 1);
  CHECK(ZolDriverInjectEvent(driver, p.handle, 42, 9));
  CHECK(AwaitCalls(&sink, 1));
  CHECK(sink.last[0] == 42 && sink.last[1] == 9 && sink.last[2] == 77);
  CHECK(ZolDriverInjectEvent(driver, o.handle, ZOLDRV_EVENT_INJECTED, 3));
  CHECK(AwaitCalls(&sink, 2));
  CHECK(sink.last[0] == ZOLDRV_EVENT_INJECTED && sink.last[1] == 3);
  CHECK(!ZolDriverInjectEvent(driver, 0x50FFFFFF, 1, 1));
  CHECK(plugin->lpVtbl->UnadviseSink(plugin, cookie) == S_OK);
  CHECK(ZolDriverRegistrations(driver) == 0);

  port->lpVtbl->Release(port);
  plugin->lpVtbl->Release(plugin);
  CHECK(Find(driver, ZOLDRV_KIND_PLUGIN, 1).handle == 0);

  /* A reset drops the population: the manager's handle is refused from then on. */
  ZolDriverStats before, after;
  CHECK(ZolDriverGetStats(driver, &before));
  CHECK(ZolDriverReset(driver));
  CHECK(ZolDriverOutstandingReferences(driver) == 0);
  plugin = NULL;
  CHECK(FAILED(manager->lpVtbl->GetPluginByValue(manager, 1, &plugin)));
  CHECK(plugin == NULL);
  CHECK(ZolDriverGetStats(driver, &after));
  CHECK(after.requests == before.requests + 1 && after.rejected == before.rejected + 1);
  manager->lpVtbl->Release(manager);

  /* After the reset a new manager has a new handle, and everything goes back at unload. */
  manager = CreateManager(module);
  CHECK(manager != NULL);
  if (manager) manager->lpVtbl->Release(manager);
  CHECK(FreeLibrary(module));
  CHECK(ZolDriverOutstandingReferences(driver) == 0);
  CHECK(ZolDriverConnections(driver) == 0);

  ZolDriverRemove(driver);
  CHECK(CreateFileA(ZOLDRV_DEVICE_PATH, 0, 0, NULL, OPEN_EXISTING, 0, NULL) == INVALID_HANDLE_VALUE);
  ZolDriverDestroy(driver);
  ZolDriverDestroy(NULL);
  CHECK(ZolDriverOutstandingReferences(NULL) == 0 && !ZolDriverInstall(NULL, NULL));

  if (failures)
    fprintf(stderr, "%d check(s) failed\n", failures);
  else
    printf("c_api_test: all checks passed\n");
  return failures ? 1 : 0;
}
