#include "interface_kind.h"

#include "../include/zolproxy.h"

// The Windows headers define `interface` as a keyword of their own.
#pragma push_macro("interface")
#undef interface
#include "protocol/rows.h"
#pragma pop_macro("interface")

namespace zol {

namespace {

// Kinds 10 to 15 name driver interfaces the library has no proxy for; kind 9
// is never produced.
constexpr GUID kNoProxy10 = {0x7370B681, 0x5F98, 0x11D2, {0xB6, 0x12, 0x00, 0x60, 0x97, 0xD1, 0xFC, 0x31}};
constexpr GUID kNoProxy11 = {0x416B8041, 0x5E29, 0x11D2, {0xB6, 0x12, 0x00, 0x60, 0x97, 0xD1, 0xFC, 0x31}};
constexpr GUID kNoProxy12 = {0x06E11A40, 0xCD6D, 0x11D1, {0xB2, 0x57, 0x00, 0xA0, 0x24, 0xD1, 0x3C, 0xE1}};
constexpr GUID kNoProxy13 = {0x8ACAD3E0, 0xCD6E, 0x11D1, {0xB2, 0x57, 0x00, 0xA0, 0x24, 0xD1, 0x3C, 0xE1}};
constexpr GUID kNoProxy14 = {0x0BB2D6C0, 0x5F5E, 0x11D2, {0xAB, 0x81, 0x00, 0x60, 0x97, 0x0D, 0xB0, 0x11}};
constexpr GUID kNoProxy15 = {0x0BB7A130, 0x3018, 0x11D3, {0x86, 0x89, 0x00, 0x00, 0xE8, 0x4E, 0x5B, 0x10}};

struct KindRow {
  const GUID* iid;
  int32_t kind;
};

constexpr KindRow kKinds[] = {
    {&IID_IPluginManager, kKindPluginManager},
    {&IID_IUnknown, kKindUnknown},
    {&IID_IPluginEngine, kKindPluginEngine},
    {&IID_IPlugin, kKindPlugin},
    {&IID_IPluginPort, kKindPluginPort},
    {&IID_IPluginParameterSet, kKindPluginParameterSet},
    {&IID_IPluginContainer, kKindPluginContainer},
    {&IID_IPluginNotifySink, kKindPluginNotifySink},
    {&IID_ICallbackManager, kKindCallbackManager},
    {&kNoProxy10, 10},
    {&kNoProxy11, 11},
    {&kNoProxy12, 12},
    {&kNoProxy13, 13},
    {&kNoProxy14, 14},
    {&kNoProxy15, 15},
    {&IID_IPluginManager2, kKindPluginManager2},
    {&IID_IPlugin2, kKindPlugin2},
    {&IID_IPluginPort2, kKindPluginPort2},
    {&IID_IPluginContainer2, kKindPluginContainer2},
};

// The identifiers and kinds are the protocol table's: each one here is
// checked against that table's, byte for byte, when the library compiles.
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
constexpr bool KindsAreTheProtocols() {
  for (const KindRow& row : kKinds) {
    if (row.kind == kKindUnknown) continue;
    int found = 0;
    for (const zolproto::Iid& iid : zolproto::rows::kIids) found += SameBytes(*row.iid, iid) && iid.kind == row.kind;
    if (found != 1) return false;
  }
  return sizeof kKinds / sizeof kKinds[0] == sizeof zolproto::rows::kIids / sizeof zolproto::rows::kIids[0];
}
static_assert(KindsAreTheProtocols(), "an identifier or kind differs from the protocol table's");

}  // namespace

// The library passes its own identifiers, found by address; clients pass
// their copies, found by value.
int32_t InterfaceKindOf(const IID& iid) {
  for (const KindRow& row : kKinds)
    if (&iid == row.iid) return row.kind;
  for (const KindRow& row : kKinds)
    if (IsEqualGUID(iid, *row.iid)) return row.kind;
  return kKindForeign;
}

}  // namespace zol
