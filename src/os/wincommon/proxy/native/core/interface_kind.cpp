#include "interface_kind.h"

#include <cstring>

#include "../include/zolproxy.h"

namespace zol {

namespace {

// The library's own identifiers, which it passes by address. Their kinds are
// the protocol table's, as are their bytes: both are checked below when the
// library compiles.
struct Own {
  const GUID* iid;
  int32_t kind;
};

constexpr Own kOwn[] = {
    {&IID_IPluginManager, kKindPluginManager},
    {&IID_IUnknown, kKindUnknown},
    {&IID_IPluginEngine, kKindPluginEngine},
    {&IID_IPlugin, kKindPlugin},
    {&IID_IPluginPort, kKindPluginPort},
    {&IID_IPluginParameterSet, kKindPluginParameterSet},
    {&IID_IPluginContainer, kKindPluginContainer},
    {&IID_IPluginNotifySink, kKindPluginNotifySink},
    {&IID_ICallbackManager, kKindCallbackManager},
    {&IID_IPluginManager2, kKindPluginManager2},
    {&IID_IPlugin2, kKindPlugin2},
    {&IID_IPluginPort2, kKindPluginPort2},
    {&IID_IPluginContainer2, kKindPluginContainer2},
};

// The public header stands alone; its identifiers are the protocol's, byte
// for byte, with the same kinds.
constexpr bool SameBytes(const GUID& g, const zolproto::Iid& row) {
  const uint8_t bytes[16] = {uint8_t(g.Data1),
                             uint8_t(g.Data1 >> 8),
                             uint8_t(g.Data1 >> 16),
                             uint8_t(g.Data1 >> 24),
                             uint8_t(g.Data2),
                             uint8_t(g.Data2 >> 8),
                             uint8_t(g.Data3),
                             uint8_t(g.Data3 >> 8),
                             g.Data4[0],
                             g.Data4[1],
                             g.Data4[2],
                             g.Data4[3],
                             g.Data4[4],
                             g.Data4[5],
                             g.Data4[6],
                             g.Data4[7]};
  for (int i = 0; i < 16; ++i)
    if (bytes[i] != row.bytes[i]) return false;
  return true;
}

// IUnknown's identifier is the platform's and not a constant here; COM fixes it.
constexpr bool OwnAreTheProtocols() {
  for (const Own& own : kOwn) {
    if (own.kind == kKindUnknown) continue;
    int found = 0;
    for (const zolproto::Iid& iid : zolproto::rows::kIids) found += SameBytes(*own.iid, iid) && iid.kind == own.kind;
    if (found != 1) return false;
  }
  return true;
}
static_assert(OwnAreTheProtocols(), "an identifier or kind of zolproxy.h differs from the protocol table's");

}  // namespace

// The library's own identifiers are found by address; clients pass their
// copies (and the kinds the library has no proxy for), found by value among
// the protocol's.
int32_t InterfaceKindOf(const IID& iid) {
  for (const Own& own : kOwn)
    if (&iid == own.iid) return own.kind;
  static_assert(sizeof(IID) == sizeof zolproto::rows::kIids[0].bytes);
  for (const zolproto::Iid& row : zolproto::rows::kIids)
    if (std::memcmp(&iid, row.bytes, sizeof row.bytes) == 0) return row.kind;
  return kKindForeign;
}

}  // namespace zol
