// The wire's facts as the library reads them: protocol/ at the top of the
// tree, the one home of every code, size, path and layout the driver and the
// library share. Nothing here restates one.
#pragma once

#include "../platform.h"

// The Windows headers define `interface` as a keyword of their own; the
// protocol, shared with the driver, uses it as a plain name.
#pragma push_macro("interface")
#undef interface
#include "protocol/rows.h"
#include "protocol/trace.h"
#include "protocol/wait.h"
#pragma pop_macro("interface")

namespace zol {

// The MethodIndex of the row of an interface code named `name`, for the
// requests the protocol has no named constant for; a name the table does not
// have stops the build.
consteval uint32_t MethodNamed(uint32_t code, const char* name) {
  const int at = zolproto::rows::InterfaceIndexOf(code);
  if (at >= 0)
    for (const zolproto::Method& m : zolproto::rows::kMethods)
      if ((m.interfaces & zolproto::rows::kInterfaces[at].bit) && zolproto::SameName(m.name, name)) return m.method;
  zolproto::FieldMissingFromTheTable();
  return 0;
}

}  // namespace zol
