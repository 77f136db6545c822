/* A C client written with the call macros, against the kernel driver: a
   manager, a plug-in and its port, identity, everything released again. */
#define COBJMACROS
#include <stdio.h>

#include <zolproxy.h>

static int failed;

#define EXPECT(condition, what)                             \
  do {                                                      \
    if (!(condition)) {                                     \
      printf("FAIL c_client.c:%d: %s\n", __LINE__, (what)); \
      failed++;                                             \
    }                                                       \
  } while (0)

int CComClient(void) {
  IPluginManager* manager = NULL;
  IPlugin *plugin = NULL, *back = NULL;
  IPluginPort* port = NULL;
  IUnknown *fromPlugin = NULL, *fromPort = NULL, *fromBack = NULL;
  HRESULT hr;
  failed = 0;

  hr = CoCreateInstance(&CLSID_PluginManager, NULL, CLSCTX_INPROC_SERVER, &IID_IPluginManager, (void**)&manager);
  EXPECT(hr == S_OK && manager, "CoCreateInstance");
  if (!manager) return failed;
  EXPECT(IPluginManager_GetPluginByValue(manager, 0, &plugin) == S_OK && plugin, "IPluginManager_GetPluginByValue");
  if (plugin) {
    EXPECT(IPlugin_GetPortB(plugin, 0, &port) == S_OK && port, "IPlugin_GetPortB");
    EXPECT(IPlugin_QueryInterface(plugin, &IID_IUnknown, (void**)&fromPlugin) == S_OK, "IPlugin_QueryInterface");
  }
  if (port) {
    EXPECT(IPluginPort_GetPlugin(port, &back) == S_OK && back == plugin, "IPluginPort_GetPlugin: the same proxy");
    EXPECT(IPluginPort_QueryInterface(port, &IID_IUnknown, (void**)&fromPort) == S_OK, "IPluginPort_QueryInterface");
  }
  if (back) EXPECT(IPlugin_QueryInterface(back, &IID_IUnknown, (void**)&fromBack) == S_OK, "IPlugin_QueryInterface");
  EXPECT(fromPlugin && fromPlugin == fromBack, "one plug-in, one identity");
  EXPECT(fromPort && fromPort != fromPlugin, "a port and its plug-in share an identity");

  if (fromBack) IUnknown_Release(fromBack);
  if (fromPort) IUnknown_Release(fromPort);
  if (fromPlugin) IUnknown_Release(fromPlugin);
  if (back) IPlugin_Release(back);
  if (port) IPluginPort_Release(port);
  if (plugin) IPlugin_Release(plugin);
  IPluginManager_Release(manager);
  printf("  the C client: %d failure(s)\n", failed);
  return failed;
}
