// zolproxy.h as a C++ client includes it: the interfaces as classes or, with
// CINTERFACE, in their C layout; on Windows each type carries its identifier.
#include <zolproxy.h>

#if defined(CINTERFACE)
static ULONG Release(IPlugin2* plugin) { return IPlugin2_Release(plugin); }
#else
static ULONG Release(IPlugin2* plugin) { return plugin->Release(); }
#endif

int main() {
  (void)Release;
#if defined(_WIN32) && !defined(CINTERFACE)
  // Links only when the type carries its identifier.
  return IsEqualIID(__uuidof(IPluginManager2), IID_IPluginManager2) && IsEqualIID(__uuidof(IPlugin), IID_IPlugin) ? 0
                                                                                                                  : 1;
#else
  return IsEqualIID(IID_IPlugin, IID_IPlugin) ? 0 : 1;
#endif
}
