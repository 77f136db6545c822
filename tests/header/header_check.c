/* zolproxy.h as a C client includes it, with the call macros: every
   interface and record is usable, and the macros reach the slots. */
#define COBJMACROS
#include <zolproxy.h>

ULONG ReleaseBoth(IPlugin2* plugin, IPluginManager2* manager) {
  IPluginPort* port = NULL;
  if (SUCCEEDED(IPlugin2_GetPortA(plugin, 2, &port))) IPluginPort_Release(port);
  IPluginManager2_SignalB(manager);
  return IPlugin2_Release(plugin) + IPluginManager2_Release(manager);
}

int main(void) {
  PluginBlock block;
  block.words[0] = (uint32_t)sizeof block;
  (void)ReleaseBoth;
  return block.words[0] == 2472u && IsEqualIID(&IID_IPlugin, &IID_IPlugin) ? 0 : 1;
}
