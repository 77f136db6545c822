/*
 * Lookups over the protocol table (rows.h).
 */
#include "protocol.h"
#include "rows.h"

namespace zolproto {

using namespace rows;

const Interface* FindInterface(uint32_t code) {
  for (const Interface& i : kInterfaces)
    if (i.code == code) return &i;
  return nullptr;
}

const Method* FindMethod(const Interface* interface, uint32_t method) {
  if (!interface) return nullptr;
  for (const Method& m : kMethods)
    if (m.method == method && (m.interfaces & interface->bit)) return &m;
  return nullptr;
}

int InterfaceCount() { return int(sizeof kInterfaces / sizeof kInterfaces[0]); }
const Interface& InterfaceAt(int i) { return kInterfaces[i]; }
int MethodCount() { return int(sizeof kMethods / sizeof kMethods[0]); }
const Method& MethodAt(int i) { return kMethods[i]; }

const Iid* FindIid(const uint8_t guid[16]) {
  for (const Iid& iid : kIids) {
    int i = 0;
    while (i < 16 && iid.bytes[i] == guid[i]) ++i;
    if (i == 16) return &iid;
  }
  return nullptr;
}

uint8_t KindOf(const uint8_t guid[16]) {
  const Iid* iid = FindIid(guid);
  return iid ? iid->kind : uint8_t(kKindOther);
}

const Iid* FindIidOfKind(uint8_t kind) {
  for (const Iid& iid : kIids)
    if (iid.kind == kind) return &iid;
  return nullptr;
}

const Iid& IidOfKind(uint8_t kind) {
  const Iid* iid = FindIidOfKind(kind);
  return iid ? *iid : kIids[1];  // IUnknown
}

}  // namespace zolproto
