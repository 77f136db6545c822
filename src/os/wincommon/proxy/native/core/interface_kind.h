// Interface kinds: the small numbers the driver knows its interfaces by
// (protocol.h's Kind), under the names of the library's proxies.
#pragma once

#include "../channel/protocol.h"
#include "../platform.h"

namespace zol {

enum InterfaceKind : int32_t {
  kKindPluginManager = zolproto::kKindManager,
  kKindUnknown = zolproto::kKindUnknown,
  kKindPluginEngine = zolproto::kKindEngine,
  kKindPlugin = zolproto::kKindPlugin,
  kKindPluginPort = zolproto::kKindPort,
  kKindPluginParameterSet = zolproto::kKindParameterSet,
  kKindPluginContainer = zolproto::kKindContainer,
  kKindPluginNotifySink = zolproto::kKindNotifySink,
  kKindCallbackManager = zolproto::kKindCallbackManager,
  kKindPluginManager2 = zolproto::kKindManager2,
  kKindPlugin2 = zolproto::kKindPlugin2,
  kKindPluginPort2 = zolproto::kKindPort2,
  kKindPluginContainer2 = zolproto::kKindContainer2,
  kKindForeign = zolproto::kKindOther,  // not one of the driver's interfaces: no remote IUnknown requests
};

int32_t InterfaceKindOf(const IID& iid);

}  // namespace zol
