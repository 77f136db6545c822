// The proxy classes GetProxy can build, by interface identifier.
#include "../core/proxy_class.h"
#include "../include/zolproxy.h"
#include "plugin_proxy.h"

namespace zol {

const ProxyClass kProxyClasses[] = {
    {&IID_IPlugin, CreateProxy<PluginProxy, IPlugin>},
};
const unsigned kProxyClassCount = sizeof kProxyClasses / sizeof kProxyClasses[0];

}  // namespace zol
