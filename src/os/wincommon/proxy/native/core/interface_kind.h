// Interface kinds: the small numbers the driver knows its interfaces by.
#pragma once

#include "../platform.h"

namespace zol {

enum InterfaceKind : int32_t {
  kKindPluginManager = 0,
  kKindUnknown = 1,
  kKindPluginEngine = 2,
  kKindPlugin = 3,
  kKindPluginPort = 4,
  kKindPluginParameterSet = 5,
  kKindPluginContainer = 6,
  kKindPluginNotifySink = 7,
  kKindCallbackManager = 8,
  kKindPluginManager2 = 16,
  kKindPlugin2 = 17,
  kKindPluginPort2 = 18,
  kKindPluginContainer2 = 19,
  kKindForeign = 20,  // not one of the driver's interfaces: no remote IUnknown requests
};

int32_t InterfaceKindOf(const IID& iid);

}  // namespace zol
