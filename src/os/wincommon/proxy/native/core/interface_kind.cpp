#include "interface_kind.h"

#include "../include/zolproxy.h"

namespace zol {

namespace {

// Kinds 10 to 15 name driver interfaces the library has no proxy for; kind 9
// is never produced.
const GUID kNoProxy10 = {0x7370B681, 0x5F98, 0x11D2, {0xB6, 0x12, 0x00, 0x60, 0x97, 0xD1, 0xFC, 0x31}};
const GUID kNoProxy11 = {0x416B8041, 0x5E29, 0x11D2, {0xB6, 0x12, 0x00, 0x60, 0x97, 0xD1, 0xFC, 0x31}};
const GUID kNoProxy12 = {0x06E11A40, 0xCD6D, 0x11D1, {0xB2, 0x57, 0x00, 0xA0, 0x24, 0xD1, 0x3C, 0xE1}};
const GUID kNoProxy13 = {0x8ACAD3E0, 0xCD6E, 0x11D1, {0xB2, 0x57, 0x00, 0xA0, 0x24, 0xD1, 0x3C, 0xE1}};
const GUID kNoProxy14 = {0x0BB2D6C0, 0x5F5E, 0x11D2, {0xAB, 0x81, 0x00, 0x60, 0x97, 0x0D, 0xB0, 0x11}};
const GUID kNoProxy15 = {0x0BB7A130, 0x3018, 0x11D3, {0x86, 0x89, 0x00, 0x00, 0xE8, 0x4E, 0x5B, 0x10}};

struct KindRow {
  const GUID* iid;
  int32_t kind;
};

const KindRow kKinds[] = {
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
