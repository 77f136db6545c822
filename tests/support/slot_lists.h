// Each interface's slots as data: the names in table order, taken from the
// header's own lists (IUnknown's three first, a derived interface's base
// list before its own), beside the protocol table's name and bit for the
// interface. What a slot sends is looked up in the protocol table by the
// slot's name, so neither fact is written a second time in a test.
#pragma once

#include <span>
#include <string_view>

#include <zolproxy.h>

// The Windows headers make `interface` a keyword for COM declarations; the
// protocol table uses the word as a name.
#undef interface
#include "protocol/rows.h"

namespace zoltest {

#pragma push_macro("ZOL_SLOT")
#pragma push_macro("ZOL_SLOT0")
#undef ZOL_SLOT
#undef ZOL_SLOT0
#define ZOL_SLOT(name, ...) #name,
#define ZOL_SLOT0(name) #name,
#define ZOL_SLOT_NAMES(...) \
  { "QueryInterface", "AddRef", "Release", __VA_ARGS__ }
namespace slotnames {
inline constexpr const char* kManager[] = ZOL_SLOT_NAMES(ZOL_IPLUGINMANAGER_SLOTS);
inline constexpr const char* kManager2[] = ZOL_SLOT_NAMES(ZOL_IPLUGINMANAGER_SLOTS ZOL_IPLUGINMANAGER2_SLOTS);
inline constexpr const char* kEngine[] = ZOL_SLOT_NAMES(ZOL_IPLUGINENGINE_SLOTS);
inline constexpr const char* kPlugin[] = ZOL_SLOT_NAMES(ZOL_IPLUGIN_SLOTS);
inline constexpr const char* kPlugin2[] = ZOL_SLOT_NAMES(ZOL_IPLUGIN_SLOTS ZOL_IPLUGIN2_SLOTS);
inline constexpr const char* kPort[] = ZOL_SLOT_NAMES(ZOL_IPLUGINPORT_SLOTS);
inline constexpr const char* kPort2[] = ZOL_SLOT_NAMES(ZOL_IPLUGINPORT_SLOTS ZOL_IPLUGINPORT2_SLOTS);
inline constexpr const char* kContainer[] = ZOL_SLOT_NAMES(ZOL_IPLUGINCONTAINER_SLOTS);
inline constexpr const char* kContainer2[] = ZOL_SLOT_NAMES(ZOL_IPLUGINCONTAINER_SLOTS ZOL_IPLUGINCONTAINER2_SLOTS);
inline constexpr const char* kParameterSet[] = ZOL_SLOT_NAMES(ZOL_IPLUGINPARAMETERSET_SLOTS);
}  // namespace slotnames
#undef ZOL_SLOT_NAMES
#pragma pop_macro("ZOL_SLOT0")
#pragma pop_macro("ZOL_SLOT")

struct SlotList {
  const char* name;  // the interface, as the protocol table names it
  uint16_t bit;      // its bit in the table's rows
  std::span<const char* const> slots;

  constexpr unsigned count() const { return unsigned(slots.size()); }
  // The slot of a name, or -1.
  constexpr int SlotOf(std::string_view slot) const {
    for (unsigned i = 0; i < slots.size(); ++i)
      if (slot == slots[i]) return int(i);
    return -1;
  }
  // The table's row this interface sends for a slot, or null.
  constexpr const zolproto::Method* Row(unsigned slot) const {
    const zolproto::Method* found = nullptr;
    for (const zolproto::Method& m : zolproto::rows::kMethods)
      if ((m.interfaces & bit) && std::string_view(m.name) == slots[slot]) found = &m;
    return found;
  }
  // The interface's code in the table.
  constexpr uint32_t code() const {
    for (const zolproto::Interface& i : zolproto::rows::kInterfaces)
      if (i.bit == bit) return i.code;
    return 0;
  }
};

namespace lists {
using namespace zolproto;
inline constexpr SlotList kManager{"IPluginManager", kBitManager, slotnames::kManager};
inline constexpr SlotList kManager2{"IPluginManager2", kBitManager2, slotnames::kManager2};
inline constexpr SlotList kEngine{"IPluginEngine", kBitEngine, slotnames::kEngine};
inline constexpr SlotList kPlugin{"IPlugin", kBitPlugin, slotnames::kPlugin};
inline constexpr SlotList kPlugin2{"IPlugin2", kBitPlugin2, slotnames::kPlugin2};
inline constexpr SlotList kPort{"IPluginPort", kBitPort, slotnames::kPort};
inline constexpr SlotList kPort2{"IPluginPort2", kBitPort2, slotnames::kPort2};
inline constexpr SlotList kContainer{"IPluginContainer", kBitContainer, slotnames::kContainer};
inline constexpr SlotList kContainer2{"IPluginContainer2", kBitContainer2, slotnames::kContainer2};
inline constexpr SlotList kParameterSet{"IPluginParameterSet", kBitParameterSet, slotnames::kParameterSet};
}  // namespace lists

inline constexpr const SlotList* kSlotLists[] = {
    &lists::kManager, &lists::kManager2, &lists::kEngine,    &lists::kPlugin,     &lists::kPlugin2,
    &lists::kPort,    &lists::kPort2,    &lists::kContainer, &lists::kContainer2, &lists::kParameterSet};

// No slot name may reach two rows of its interface: the lookup by name
// would then be a guess.
constexpr bool NamesAreUnambiguous() {
  for (const SlotList* list : kSlotLists)
    for (unsigned s = 0; s < list->count(); ++s) {
      int rows = 0;
      for (const zolproto::Method& m : zolproto::rows::kMethods)
        rows += (m.interfaces & list->bit) && std::string_view(m.name) == list->slots[s];
      if (rows > 1) return false;
    }
  return true;
}
static_assert(NamesAreUnambiguous(), "a slot name matches two protocol rows of one interface");

}  // namespace zoltest
