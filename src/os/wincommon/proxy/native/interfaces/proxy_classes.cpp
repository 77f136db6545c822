// The proxy classes GetProxy can build, by interface identifier.
#include "../core/identity.h"
#include "../core/interface_kind.h"
#include "../core/proxy_class.h"
#include "../include/zolproxy.h"
#include "../notify/callback_manager.h"
#include "container2_proxy.h"
#include "container_proxy.h"
#include "engine_proxy.h"
#include "manager2_proxy.h"
#include "manager_proxy.h"
#include "parameter_set_proxy.h"
#include "plugin2_proxy.h"
#include "plugin_proxy.h"
#include "port2_proxy.h"
#include "port_proxy.h"

namespace zol {

const ProxyClass kProxyClasses[] = {
    {&IID_IPlugin, kKindPlugin, CreateProxy<PluginProxy, IPlugin>},
    {&IID_IPlugin2, kKindPlugin2, CreateProxy<Plugin2Proxy, IPlugin2>},
    {&IID_IPluginEngine, kKindPluginEngine, CreateProxy<PluginEngineProxy, IPluginEngine>},
    {&IID_IPluginPort, kKindPluginPort, CreateProxy<PluginPortProxy, IPluginPort>},
    {&IID_IPluginPort2, kKindPluginPort2, CreateProxy<PluginPort2Proxy, IPluginPort2>},
    {&IID_IPluginManager, kKindPluginManager, CreateProxy<PluginManagerProxy, IPluginManager>},
    {&IID_IPluginManager2, kKindPluginManager2, CreateProxy<PluginManager2Proxy, IPluginManager2>},
    {&IID_IPluginContainer, kKindPluginContainer, CreateProxy<PluginContainerProxy, IPluginContainer>},
    {&IID_IPluginContainer2, kKindPluginContainer2, CreateProxy<PluginContainer2Proxy, IPluginContainer2>},
    {&IID_IPluginParameterSet, kKindPluginParameterSet, CreateProxy<PluginParameterSetProxy, IPluginParameterSet>},
    {&IID_ICallbackManager, kKindCallbackManager, CreateCallbackManager},
    {&IID_IUnknown, kKindUnknown, CreateIdentity},
};
// Computed beside the table because sizeof needs the array's full type; a new row raises the
// count, now 11, by itself.
const unsigned kProxyClassCount = sizeof kProxyClasses / sizeof kProxyClasses[0];

}  // namespace zol
