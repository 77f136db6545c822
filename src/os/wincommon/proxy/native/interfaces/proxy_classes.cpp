// The proxy classes GetProxy can build, by interface identifier.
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
    {&IID_IPlugin, CreateProxy<PluginProxy, IPlugin>},
    {&IID_IPlugin2, CreateProxy<Plugin2Proxy, IPlugin2>},
    {&IID_IPluginEngine, CreateProxy<PluginEngineProxy, IPluginEngine>},
    {&IID_IPluginPort, CreateProxy<PluginPortProxy, IPluginPort>},
    {&IID_IPluginPort2, CreateProxy<PluginPort2Proxy, IPluginPort2>},
    {&IID_IPluginManager, CreateProxy<PluginManagerProxy, IPluginManager>},
    {&IID_IPluginManager2, CreateProxy<PluginManager2Proxy, IPluginManager2>},
    {&IID_IPluginContainer, CreateProxy<PluginContainerProxy, IPluginContainer>},
    {&IID_IPluginContainer2, CreateProxy<PluginContainer2Proxy, IPluginContainer2>},
    {&IID_IPluginParameterSet, CreateProxy<PluginParameterSetProxy, IPluginParameterSet>},
    {&IID_ICallbackManager, CreateCallbackManager},
};
const unsigned kProxyClassCount = sizeof kProxyClasses / sizeof kProxyClasses[0];

}  // namespace zol
