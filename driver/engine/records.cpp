/*
 * Opaque records stored per entity.
 */
#include "state.h"

namespace zoldrv {
namespace detail {

Record* FindRecord(State& s, int16_t e, uint16_t size, uint32_t index) {
  for (Record* r = s.records; r; r = r->next)
    if (r->entity == e && r->size == size && r->index == index) return r;
  return nullptr;
}

// Asking twice for the same entity, size and index gives the same record, so nothing is allocated
// again. Null means the record limit was reached or the allocator refused, and the list is then
// unchanged.
Record* MakeRecord(State& s, const Hooks& hooks, int16_t e, uint16_t size, uint32_t index) {
  if (Record* r = FindRecord(s, e, size, index)) return r;
  if (s.recordCount >= kMaxRecords) return nullptr;
  Record* r = static_cast<Record*>(hooks.alloc(hooks.context, sizeof(Record) + size));
  if (!r) return nullptr;
  r->entity = e;
  r->size = size;
  r->index = index;
  Zero(r->bytes(), size);  // an unwritten record reads back as zeros
  r->next = s.records;
  s.records = r;
  ++s.recordCount;
  return r;
}

void FreeRecords(State& s, const Hooks& hooks) {
  // The link is read before the free, since it lives inside the freed block.
  while (Record* r = s.records) {
    s.records = r->next;
    hooks.free(hooks.context, r);
  }
  s.recordCount = 0;
}

}  // namespace detail
}  // namespace zoldrv
