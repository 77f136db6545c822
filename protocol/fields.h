/*
 * Fields of the table named once, when their user compiles: a RowField is
 * the field's index in every row that has it, looked up by the row a request
 * was laid over (Layout::method). A field renamed, dropped or given another
 * kind in the table stops its user's build instead of reading 0.
 *
 *   constexpr RowField kPort = Required(RowsOf(Op::kConnect), FieldKind::kHandle, "port");
 *   ... layout.request[kPort.IndexIn(*layout.method)] ...
 *
 * Required: every row of the set has the field. Optional: at least one row
 * has it (the others answer -1).
 */
#ifndef ZOL_PROTOCOL_FIELDS_H
#define ZOL_PROTOCOL_FIELDS_H

#include "rows.h"

namespace zolproto {

enum class Side : uint8_t { kRequest, kReply };

struct RowField {
  int8_t at[rows::kRowCount];

  // The field's index in the row `m` (a row of rows::kMethods), or -1.
  int IndexIn(const Method& m) const { return at[&m - rows::kMethods]; }
};

// The rows a field is resolved over: those of one operation, or those
// choosing their object by one of two targets.
struct Rows {
  Op op;
  Target first, second;
  bool byTarget;
  constexpr bool Has(const Method& m) const { return byTarget ? m.target == first || m.target == second : m.op == op; }
};
constexpr Rows RowsOf(Op op) { return Rows{op, Target::kNone, Target::kNone, false}; }
constexpr Rows RowsOf(Target first, Target second) { return Rows{Op::kGetObject, first, second, true}; }
constexpr Rows RowsOf(Target target) { return RowsOf(target, target); }

namespace fields {

consteval int8_t IndexOf(const Field* list, int max, FieldKind kind, const char* name) {
  if (!name) return -1;
  const int i = rows::FieldIndex(list, max, name);
  if (i >= 0 && list[i].kind != kind) FieldMissingFromTheTable();  // there, but of another kind
  return int8_t(i);
}

consteval RowField Resolve(Rows set, FieldKind kind, const char* name, const char* alternative, Side side,
                           bool everyRow) {
  RowField f{};
  bool any = false;
  for (int r = 0; r < rows::kRowCount; ++r) {
    const Method& m = rows::kMethods[r];
    f.at[r] = -1;
    if (!set.Has(m)) continue;
    const Field* list = side == Side::kRequest ? m.request : m.reply;
    const int max = side == Side::kRequest ? kMaxRequestFields : kMaxReplyFields;
    int8_t i = IndexOf(list, max, kind, name);
    if (i < 0) i = IndexOf(list, max, kind, alternative);
    if (i < 0 && everyRow) FieldMissingFromTheTable();
    f.at[r] = i;
    any = any || i >= 0;
  }
  if (!any) FieldMissingFromTheTable();
  return f;
}

}  // namespace fields

// Every row of the set has the field `name` (or else `alternative`) of `kind`.
consteval RowField Required(Rows set, FieldKind kind, const char* name, const char* alternative = nullptr) {
  return fields::Resolve(set, kind, name, alternative, Side::kRequest, true);
}

// Some rows of the set have it.
consteval RowField Optional(Rows set, FieldKind kind, const char* name) {
  return fields::Resolve(set, kind, name, nullptr, Side::kRequest, false);
}

// A reply field every row of the set has.
consteval RowField RequiredReply(Rows set, FieldKind kind, const char* name) {
  return fields::Resolve(set, kind, name, nullptr, Side::kReply, true);
}

}  // namespace zolproto

#endif
