/*
 * Entities and the objects that hand them out: handles, references per process.
 */
#include "state.h"

namespace zoldrv {
namespace detail {

bool Serves(const State& s, int16_t e, uint8_t kind) {
  if (kind == zolproto::kKindUnknown) return true;
  const Entity& entity = s.entities[e];
  switch (entity.type) {
    case EntityType::kCallbackManager:
      return kind == zolproto::kKindCallbackManager;
    case EntityType::kManager:
      return kind == zolproto::kKindManager || kind == zolproto::kKindManager2;
    case EntityType::kEngine:
      return kind == zolproto::kKindEngine;
    case EntityType::kPort:
      return kind == zolproto::kKindPort || kind == zolproto::kKindPort2;
    case EntityType::kPlugin: {
      const PluginSpec& p = s.population.plugins[entity.number];
      return kind == zolproto::kKindPlugin || kind == zolproto::kKindPlugin2 ||
             (kind == zolproto::kKindParameterSet && p.parameters > 0) ||
             ((kind == zolproto::kKindContainer || kind == zolproto::kKindContainer2) && p.childCount > 0);
    }
    case EntityType::kNone:
      break;
  }
  return false;
}

uint8_t SlotOf(const State& s, const Process& p) { return uint8_t(&p - s.processes); }

Process* ProcessOf(State& s, uint32_t connection) {
  Process& p = s.processes[connection & (kMaxProcesses - 1)];
  uint32_t serial = connection >> kSlotBits;
  return p.live && serial != 0 && serial >= p.first && serial <= s.nextConnection ? &p : nullptr;
}

Process* FindProcess(State& s, uint32_t key) {
  for (Process& p : s.processes)
    if (p.live && p.key == key) return &p;
  return nullptr;
}

// A callback manager handle names only the caller's own: one process cannot
// wait, register or count on another's.
ObjectSlot* Lookup(State& s, Process* caller, uint32_t handle) {
  if (handle <= 0xFFFF) return caller && caller->manager.handle == handle ? &caller->manager : nullptr;
  uint32_t slot = handle & (kMaxObjects - 1);
  if (slot == 0 || !s.objects[slot].live || s.objects[slot].handle != handle) return nullptr;
  return &s.objects[slot];
}

int FreeSlots(const State& s) { return s.freeObjectCount; }

// One more reference on the entity's object for process `p`, creating the
// object if needed; entity 0 is the process's own callback manager.
// The caller has made sure a slot is free when the entity has no object.
uint32_t Grant(State& s, Process& p, int16_t e) {
  if (e == 0) {
    ++p.manager.refs;
    return p.manager.handle;
  }
  const uint8_t slot = SlotOf(s, p);
  Entity& entity = s.entities[e];
  ++p.references;
  if (entity.object != kNoEntity) {
    ObjectSlot& o = s.objects[entity.object];
    ++o.refs;
    ++o.held[slot];
    return o.handle;
  }
  if (s.freeObjectCount == 0) {
    --p.references;
    return 0;
  }
  const int16_t i = s.freeObjects[--s.freeObjectCount];
  ObjectSlot& o = s.objects[i];
  o.generation = uint16_t((o.generation + 1) & 0x7FFF);
  o.handle = uint32_t(kTypeTag[int(entity.type)]) << 24 | uint32_t(o.generation) << 9 | uint32_t(i);
  o.entity = e;
  o.refs = 1;
  o.pinned = 0;
  o.live = true;
  Zero(o.held, sizeof o.held);
  o.held[slot] = 1;
  entity.object = i;
  return o.handle;
}

// Slots a grant of these entities would take.
int SlotsNeeded(const State& s, const int16_t* list, int n) {
  int needed = 0;
  for (int i = 0; i < n; ++i) {
    if (s.entities[list[i]].object != kNoEntity) continue;
    bool seen = false;
    for (int j = 0; j < i && !seen; ++j) seen = list[j] == list[i];
    needed += !seen;
  }
  return needed;
}

void Drop(State& s, ObjectSlot& o) {
  o.live = false;
  s.entities[o.entity].object = kNoEntity;
  s.freeObjects[s.freeObjectCount++] = int16_t(&o - s.objects);
}

// A process gives back only references it holds: another's release of a
// shared object leaves the count as it is.
uint32_t Release(State& s, Process& p, ObjectSlot& o) {
  const uint8_t slot = SlotOf(s, p);
  if (o.entity == 0) {
    // A callback manager is its process's for the process's life and never goes.
    if (o.refs > 0) --o.refs;
    if (o.pinned > o.refs) o.pinned = o.refs;
    return o.refs;
  }
  if (o.held[slot] == 0) return o.refs;
  --o.held[slot];
  --p.references;
  if (--o.refs == 0) Drop(s, o);
  return o.refs;
}

uint32_t EntityNumber(const State& s, int16_t e) {
  const Entity& entity = s.entities[e];
  return entity.type == EntityType::kEngine || entity.type == EntityType::kPlugin || entity.type == EntityType::kPort
             ? entity.number
             : 0;
}

void Build(State& s) {
  const Population& p = s.population;
  s.entityCount = 0;
  auto add = [&](EntityType type, uint8_t number, uint8_t plugin) {
    Entity& e = s.entities[s.entityCount];
    Zero(&e, sizeof e);
    e.type = type;
    e.number = number;
    e.plugin = plugin;
    e.peer = kNoEntity;
    e.object = kNoEntity;
    e.listeners = List{-1, -1};
    return int16_t(s.entityCount++);
  };
  add(EntityType::kCallbackManager, 0, 0);
  s.manager = p.hasManager ? add(EntityType::kManager, 0, 0) : kNoEntity;
  for (int i = 0; i < p.engines; ++i) s.engines[i] = add(EntityType::kEngine, uint8_t(i), 0);
  for (int i = 0; i < p.pluginCount; ++i) s.plugins[i] = add(EntityType::kPlugin, uint8_t(i), uint8_t(i));
  for (int i = 0; i < p.pluginCount; ++i) {
    s.portBase[i] = int16_t(s.entityCount);
    for (int k = 0; k < p.plugins[i].inputs + p.plugins[i].outputs; ++k) add(EntityType::kPort, uint8_t(k), uint8_t(i));
  }
  s.freeObjectCount = 0;
  for (int i = kMaxObjects - 1; i >= 0; --i) {
    s.objects[i].live = false;
    s.objects[i].refs = 0;
    s.objects[i].pinned = 0;
    Zero(s.objects[i].held, sizeof s.objects[i].held);
    if (i > 0) s.freeObjects[s.freeObjectCount++] = int16_t(i);
  }
  for (Process& p : s.processes) {
    p.manager.refs = 0;
    p.manager.pinned = 0;
    p.references = 0;
  }
}

}  // namespace detail
}  // namespace zoldrv
