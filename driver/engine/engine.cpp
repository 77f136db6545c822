/*
 * The reference driver's engine. Three tables carry all its state:
 *
 *   entities  what the population is made of (manager, engines, plug-ins,
 *             their ports, the callback manager) with the values, links and
 *             counters each keeps; they live as long as the population.
 *   objects   the handles handed out for entities, with reference counts;
 *             an entity has at most one live object, which goes at count 0.
 *   records   opaque records stored per (entity, size, index), allocated
 *             through the host's hook on first write.
 *
 * and one table per client process: its callback manager (entity 0 has one
 * object per process), its started state and the number of its connections.
 * Registrations, queued entries and waits carry their process's slot; an
 * object counts the references of each process apart, so that a process
 * gives back only what it holds and what it left can be reclaimed.
 *
 * A request is checked completely (layout, then every handle it names)
 * before anything changes; an operation that fails later answers a status
 * and leaves every table as it was.
 */
#include "engine.h"

namespace zoldrv {

using zolproto::FieldKind;
using zolproto::FieldView;
using zolproto::Layout;
using zolproto::Load32;
using zolproto::Op;
using zolproto::Reason;
using zolproto::Store32;
using zolproto::Target;

namespace {

constexpr int16_t kNoEntity = -1;
constexpr int16_t kRootSlot = -2;  // the header named RootHandle
constexpr int kRegisters = 2 + kMaxParameters;
constexpr uint32_t kMinimumOffer = zolproto::kTrailerSize + 16;  // the trailer and one entry
constexpr uint32_t kWaitEntryBytes = 16;                         // L, cookie, event, arg

void Copy(void* to, const void* from, size_t n) { __builtin_memmove(to, from, n); }
void Zero(void* to, size_t n) { __builtin_memset(to, 0, n); }
bool Equal(const void* a, const void* b, size_t n) { return __builtin_memcmp(a, b, n) == 0; }

struct Entity {
  EntityType type;
  uint8_t number;  // engine or plug-in number, port number within its plug-in
  uint8_t plugin;  // ports: the plug-in's number
  bool started;    // engines
  int16_t peer;    // ports: the connected port's entity
  int16_t object;  // slot of its live object, or kNoEntity
  uint32_t values[kRegisters];
  uint32_t requests;
  uint64_t dataBytes;
};

struct ObjectSlot {
  uint32_t handle;
  int16_t entity;
  uint16_t generation;
  uint32_t refs;
  uint32_t pinned;  // references the client keeps for its whole life (the tag query)
  bool live;
  uint32_t held[kMaxProcesses];  // refs by process slot; unused for callback managers
};

// Connection ids carry their process's slot in the low bits and a serial
// above it, so a stale connection of a process that went is told apart from
// the connections of the next process in that slot.
constexpr uint32_t kSlotBits = 4;
static_assert(kMaxProcesses == 1 << kSlotBits, "the slot fits the connection id's low bits");

struct Process {
  uint32_t key;
  uint32_t first;  // serial of its first connection
  uint32_t connections;
  uint32_t queued;     // its entries in the queue
  ObjectSlot manager;  // its callback manager: entity 0, handle kCallbackManagerHandle + slot
  bool started;
  bool live;
};

struct Registration {
  uint32_t id;
  uint32_t cookie;
  uint32_t value;
  int16_t entity;  // kNoEntity: registered for no object
  bool live;
  uint8_t process;
};

struct QueuedEntry {
  uint32_t registration;
  uint32_t cookie;
  uint32_t event;
  uint32_t arg;
  uint8_t process;
};

struct Pending {
  uint32_t token;
  uint32_t connection;
  uint8_t* out;
  uint32_t offer;
  bool live;
  uint8_t process;
};

struct Record {
  Record* next;
  int16_t entity;
  uint16_t size;
  uint32_t index;
  // `size` bytes follow.
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

struct Completion {
  uint32_t token;
  uint32_t status;
  uint32_t bytes;
};

// Completions found while the lock is held; fired after it is released.
struct Completions {
  Completion list[kMaxPending];
  int count = 0;
};

constexpr uint8_t kTypeTag[] = {0, 0, 'M', 'E', 'P', 'O'};  // by EntityType

constexpr PluginSpec MakePlugin(const char* name, uint8_t id, const char* category, uint8_t inputs, uint8_t outputs,
                                uint8_t parameters, uint8_t engine, uint8_t childCount = 0, uint8_t child0 = 0,
                                uint8_t child1 = 0) {
  PluginSpec p{};
  for (int i = 0; i < 31 && name[i]; ++i) p.name[i] = name[i];
  // {5A4F4C00-0000-4000-8000-0000000000id} in wire order.
  const uint8_t base[16] = {0x00, 0x4C, 0x4F, 0x5A, 0, 0, 0x00, 0x40, 0x80, 0, 0, 0, 0, 0, 0, id};
  for (int i = 0; i < 16; ++i) p.classId[i] = base[i];
  for (int i = 0; i < 4; ++i) p.category[i] = category[i];
  p.inputs = inputs;
  p.outputs = outputs;
  p.parameters = parameters;
  p.engine = engine;
  p.childCount = childCount;
  p.children[0] = child0;
  p.children[1] = child1;
  return p;
}

constexpr Population kDefaultPopulation = {
    true,
    2,
    4,
    {
        MakePlugin("Tone Generator", 1, "SYNT", 0, 2, 4, 0),
        MakePlugin("Filter", 2, "FILT", 2, 2, 3, 0),
        MakePlugin("Mixer Rack", 3, "RACK", 2, 2, 0, 1, 2, 0, 1),
        MakePlugin("Level Meter", 4, "ANLZ", 1, 0, 1, 1),
    },
};

uint32_t StatusOf(Reason reason) {
  switch (reason) {
    case Reason::kBadControlCode:
    case Reason::kUnknownInterface:
    case Reason::kUnknownMethod:
      return kStatusNotImplemented;
    case Reason::kBadHeaderHandle:
    case Reason::kWrongInterface:
    case Reason::kBadHandleArgument:
    case Reason::kBadKind:
      return kStatusBadHandle;
    case Reason::kOutOfMemory:
      return kStatusOutOfMemory;
    case Reason::kRemoved:
      return kStatusFail;
    default:
      return kStatusBadRequest;
  }
}

}  // namespace

struct Engine::State {
  Population population;
  Entity entities[kMaxEntities];
  int entityCount;
  int16_t manager;
  int16_t engines[kMaxEngines];
  int16_t plugins[kMaxPlugins];
  int16_t portBase[kMaxPlugins];

  ObjectSlot objects[kMaxObjects];  // slot 0 is never used: callback managers live in `processes`
  Process processes[kMaxProcesses];
  Registration registrations[kMaxRegistrations];
  uint32_t nextRegistration;
  QueuedEntry queue[kQueueCapacity];
  uint32_t queued;
  Pending pending[kMaxPending];
  uint32_t nextToken;
  uint32_t nextConnection;  // the serial of the last connection opened
  uint32_t replySequence;
  bool shutdown;
  Record* records;
  uint32_t recordCount;
  Stats stats;
};

namespace {

using State = Engine::State;

// ---- Entities and objects ----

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

int FreeSlots(const State& s) {
  int n = 0;
  for (int i = 1; i < kMaxObjects; ++i) n += !s.objects[i].live;
  return n;
}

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
  if (entity.object != kNoEntity) {
    ObjectSlot& o = s.objects[entity.object];
    ++o.refs;
    ++o.held[slot];
    return o.handle;
  }
  for (int i = 1; i < kMaxObjects; ++i) {
    ObjectSlot& o = s.objects[i];
    if (o.live) continue;
    o.generation = uint16_t((o.generation + 1) & 0x7FFF);
    o.handle = uint32_t(kTypeTag[int(entity.type)]) << 24 | uint32_t(o.generation) << 9 | uint32_t(i);
    o.entity = e;
    o.refs = 1;
    o.pinned = 0;
    o.live = true;
    Zero(o.held, sizeof o.held);
    o.held[slot] = 1;
    entity.object = int16_t(i);
    return o.handle;
  }
  return 0;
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
}

// A process gives back only references it holds: another's release of a
// shared object leaves the count as it is.
uint32_t Release(State& s, uint8_t slot, ObjectSlot& o) {
  if (o.entity == 0) {
    // A callback manager is its process's for the process's life and never goes.
    if (o.refs > 0) --o.refs;
    if (o.pinned > o.refs) o.pinned = o.refs;
    return o.refs;
  }
  if (o.held[slot] == 0) return o.refs;
  --o.held[slot];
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
  for (int i = 0; i < kMaxObjects; ++i) {
    s.objects[i].live = false;
    s.objects[i].refs = 0;
    s.objects[i].pinned = 0;
    Zero(s.objects[i].held, sizeof s.objects[i].held);
  }
  for (Process& p : s.processes) {
    p.manager.refs = 0;
    p.manager.pinned = 0;
  }
}

// ---- Records ----

Record* FindRecord(State& s, int16_t e, uint16_t size, uint32_t index) {
  for (Record* r = s.records; r; r = r->next)
    if (r->entity == e && r->size == size && r->index == index) return r;
  return nullptr;
}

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
  while (Record* r = s.records) {
    s.records = r->next;
    hooks.free(hooks.context, r);
  }
  s.recordCount = 0;
}

// ---- Notifications ----

// Whether a registration on `listener` hears about a change of `subject`.
bool Hears(const State& s, int16_t listener, int16_t subject) {
  if (listener == kNoEntity) return false;
  if (listener == subject) return true;
  const Entity& l = s.entities[listener];
  const Entity& e = s.entities[subject];
  if (e.type == EntityType::kPort) return l.type == EntityType::kPlugin && l.number == e.plugin;
  if (e.type == EntityType::kEngine)
    return l.type == EntityType::kManager ||
           (l.type == EntityType::kPlugin && s.population.plugins[l.number].engine == e.number);
  return false;
}

void Push(State& s, const Registration& r, uint32_t event, uint32_t arg) {
  if (s.queued >= uint32_t(kQueueCapacity)) {
    ++s.stats.eventsDropped;
    return;
  }
  s.queue[s.queued++] = QueuedEntry{r.id, r.cookie, event, arg, r.process};
  ++s.processes[r.process].queued;
  ++s.stats.eventsQueued;
}

void PutEntry(uint8_t* out, uint32_t at, uint32_t cookie, uint32_t event, uint32_t arg) {
  Store32(out, at, 4);  // L: the data is L + 4 = 8 bytes, event and arg
  Store32(out, at + 4, cookie);
  Store32(out, at + 8, event);
  Store32(out, at + 12, arg);
}

uint32_t EntriesThatFit(uint32_t offer) { return (offer - zolproto::kTrailerSize) / kWaitEntryBytes; }

// Status, count and size before `n` entries written from offset 12, then
// the trailer with the process's tag after them; the reply's length.
uint32_t CloseWaitReply(State& s, const Process& p, uint8_t* out, uint32_t n) {
  uint32_t at = 12 + n * kWaitEntryBytes;
  Store32(out, at, p.manager.handle & 0xFFFF);
  Store32(out, at + 4, zolproto::kTrailerMagic);
  Store32(out, at + 8, ++s.replySequence);
  at += zolproto::kTrailerSize;
  Store32(out, 0, kStatusOk);
  Store32(out, 4, n);
  Store32(out, 8, at - 12);
  return at;
}

// Writes the process's entries that fit, in queue order, and pops them.
uint32_t FillWait(State& s, Process& p, uint8_t* out, uint32_t offer) {
  const uint8_t slot = SlotOf(s, p);
  const uint32_t fit = EntriesThatFit(offer);
  uint32_t n = 0, kept = 0;
  for (uint32_t i = 0; i < s.queued; ++i) {
    const QueuedEntry q = s.queue[i];
    if (q.process == slot && n < fit)
      PutEntry(out, 12 + kWaitEntryBytes * n++, q.cookie, q.event, q.arg);
    else
      s.queue[kept++] = q;
  }
  s.queued = kept;
  p.queued -= n;
  return CloseWaitReply(s, p, out, n);
}

void Finished(State& s, Pending& w, uint32_t status, uint32_t bytes, Completions& done) {
  w.live = false;
  s.stats.bytesOut += bytes;
  --s.stats.pending;
  done.list[done.count++] = Completion{w.token, status, bytes};
}

void EndWait(State& s, Pending& w, uint32_t status, Completions& done) {
  uint32_t bytes;
  if (status == kStatusOk) {
    bytes = FillWait(s, s.processes[w.process], w.out, w.offer);
  } else {
    Store32(w.out, 0, status);
    Store32(w.out, 4, 0);
    Store32(w.out, 8, 0);
    bytes = 12;
  }
  Finished(s, w, status, bytes, done);
}

// The process's oldest wait: entries go to the waits of their own process only.
Pending* OldestPending(State& s, uint8_t slot) {
  Pending* oldest = nullptr;
  for (Pending& w : s.pending)
    if (w.live && w.process == slot && (!oldest || w.token - oldest->token > 0x80000000u)) oldest = &w;
  return oldest;
}

void DeliverQueued(State& s, Completions& done) {
  for (Process& p : s.processes) {
    while (p.live && p.queued > 0) {
      Pending* w = OldestPending(s, SlotOf(s, p));
      if (!w) break;
      EndWait(s, *w, kStatusOk, done);
    }
  }
}

void EndAllWaits(State& s, uint32_t status, Completions& done, bool (*match)(const Pending&, uint32_t),
                 uint32_t connection) {
  for (Pending& p : s.pending)
    if (p.live && match(p, connection)) EndWait(s, p, status, done);
}

bool AnyWait(const Pending&, uint32_t) { return true; }
bool WaitOf(const Pending& p, uint32_t connection) { return p.connection == connection; }
bool WaitOfProcess(const Pending& p, uint32_t slot) { return p.process == slot; }

// `only`: the process slot whose registrations alone hear it (a callback
// manager is one process's), or -1 for every process.
void QueueEvent(State& s, int16_t subject, uint32_t event, uint32_t arg, Completions& done, int only = -1) {
  for (const Registration& r : s.registrations)
    if (r.live && (only < 0 || r.process == only) && Hears(s, r.entity, subject)) Push(s, r, event, arg);
  DeliverQueued(s, done);
}

// Drops the queued entries of one registration, or of every registration of
// one process.
void DropEntries(State& s, bool (*match)(const QueuedEntry&, uint32_t), uint32_t what) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < s.queued; ++i) {
    const QueuedEntry q = s.queue[i];
    if (match(q, what))
      --s.processes[q.process].queued;
    else
      s.queue[kept++] = q;
  }
  s.queued = kept;
}

bool EntryOf(const QueuedEntry& q, uint32_t registration) { return q.registration == registration; }
bool EntryOfProcess(const QueuedEntry& q, uint32_t slot) { return q.process == slot; }

// A process names only its own registrations.
Registration* FindRegistration(State& s, uint8_t slot, uint32_t id) {
  for (Registration& r : s.registrations)
    if (r.live && r.id == id && id != 0 && r.process == slot) return &r;
  return nullptr;
}

// ---- Serving one request ----

struct Call {
  State& s;
  const Hooks& hooks;
  const Layout& layout;
  const uint8_t* in;
  uint8_t* out;
  uint32_t outSize;
  uint32_t connection;
  int16_t self;  // the header object's entity, kRootSlot, or kNoEntity
  ObjectSlot* object;
  Completions& done;
  Process& proc;  // the connection's process
  uint8_t slot;   // its slot

  uint32_t Word(const char* name) const {
    const FieldView* f = zolproto::FindField(layout, name);
    return f && f->size == 4 ? Load32(in, f->offset) : 0;
  }
  const uint8_t* Bytes(const char* name) const {
    const FieldView* f = zolproto::FindField(layout, name);
    return f ? in + f->offset : nullptr;
  }
  const FieldView* ReplyField(FieldKind kind, int nth = 0) const {
    for (int i = 0; i < layout.replyCount; ++i)
      if (layout.reply[i].field->kind == kind && nth-- == 0) return &layout.reply[i];
    return nullptr;
  }
  // Zero reply with `status` first: every offered byte is defined.
  uint32_t Answer(uint32_t status) {
    Zero(out, layout.replySize);
    Store32(out, 0, status);
    return layout.replySize;
  }
  void Put(FieldKind kind, uint32_t value, int nth = 0) {
    if (const FieldView* f = ReplyField(kind, nth)) Store32(out, f->offset, value);
  }
};

struct Outcome {
  uint32_t status;
  uint32_t bytes;
  bool pending;
  uint32_t token;
};

Outcome Done(Call& c, uint32_t status) { return Outcome{status, c.Answer(status), false, 0}; }

// Records and values: the reply answers what was kept, then the request's
// records and values are kept in their place; data comes back reversed.
Outcome Store(Call& c) {
  State& s = c.s;
  const Layout& L = c.layout;
  uint32_t registerBase = 0, recordIndex = 0;
  if (const FieldView* index = zolproto::FindField(L, "index")) {
    // Only the parameter set indexes its values and records.
    uint32_t i = Load32(c.in, index->offset);
    if (i >= s.population.plugins[s.entities[c.self].number].parameters) return Done(c, kStatusNotFound);
    registerBase = 2 + i;
    recordIndex = i + 1;
  }
  Record* records[zolproto::kMaxRequestFields] = {};
  for (int i = 0; i < L.requestCount; ++i) {
    if (L.request[i].field->kind != FieldKind::kRecord) continue;
    records[i] = MakeRecord(s, c.hooks, c.self, uint16_t(L.request[i].size), recordIndex);
    if (!records[i]) return Done(c, kStatusOutOfMemory);
  }
  Entity& e = s.entities[c.self];
  c.Answer(kStatusOk);
  int valueOut = 0;
  for (int r = 0; r < L.replyCount; ++r) {
    const FieldView& f = L.reply[r];
    switch (f.field->kind) {
      case FieldKind::kValue:
        if (registerBase + valueOut < uint32_t(kRegisters)) Store32(c.out, f.offset, e.values[registerBase + valueOut]);
        ++valueOut;
        break;
      case FieldKind::kRecord:
        if (Record* kept = FindRecord(s, c.self, uint16_t(f.size), recordIndex))
          Copy(c.out + f.offset, kept->bytes(), f.size);
        break;
      case FieldKind::kData:
        for (int i = 0; i < L.requestCount; ++i) {
          const FieldView& d = L.request[i];
          if (d.field->kind == FieldKind::kData && d.field->ref == f.field->ref)
            for (uint32_t b = 0; b < d.size; ++b) c.out[f.offset + b] = c.in[d.offset + d.size - 1 - b];
        }
        break;
      default:
        break;
    }
  }
  int valueIn = 0;
  uint32_t dataBytes = 0;
  for (int i = 0; i < L.requestCount; ++i) {
    const FieldView& f = L.request[i];
    if (f.field->kind == FieldKind::kRecord)
      Copy(records[i]->bytes(), c.in + f.offset, f.size);
    else if (f.field->kind == FieldKind::kValue && registerBase + valueIn < uint32_t(kRegisters))
      e.values[registerBase + valueIn++] = Load32(c.in, f.offset);
    else if (f.field->kind == FieldKind::kData)
      dataBytes += f.size;
  }
  e.dataBytes += dataBytes;
  if (const FieldView* data = c.ReplyField(FieldKind::kData))
    QueueEvent(s, c.self, kEventDataExchanged, data->size, c.done);
  return Outcome{kStatusOk, L.replySize, false, 0};
}

int16_t PortOf(const State& s, int plugin, int port) { return int16_t(s.portBase[plugin] + port); }

// The entity a get-object request names, or kNoEntity.
int16_t Choose(Call& c) {
  const State& s = c.s;
  const Population& p = s.population;
  const Entity& self = s.entities[c.self];
  const PluginSpec* plugin = self.type == EntityType::kPlugin || self.type == EntityType::kPort
                                 ? &p.plugins[self.type == EntityType::kPort ? self.plugin : self.number]
                                 : nullptr;
  int owner = self.type == EntityType::kPort ? self.plugin : self.number;
  uint32_t index = 0;
  for (int i = 0; i < c.layout.requestCount; ++i)
    if (c.layout.request[i].field->kind == FieldKind::kIndex) index = Load32(c.in, c.layout.request[i].offset);
  switch (c.layout.method->target) {
    case Target::kEngineByIndex:
      return index < p.engines ? s.engines[index] : kNoEntity;
    case Target::kPluginByIndex:
      return index < p.pluginCount ? s.plugins[index] : kNoEntity;
    case Target::kPluginBySelector:
      for (int i = 0; i < p.pluginCount; ++i)
        if (Equal(p.plugins[i].classId, c.Bytes("selector"), 16)) return s.plugins[i];
      return kNoEntity;
    case Target::kEngineOfOwner:
      return plugin && plugin->engine < p.engines ? s.engines[plugin->engine] : kNoEntity;
    case Target::kInputPort:
      return plugin && index < plugin->inputs ? PortOf(s, owner, int(index)) : kNoEntity;
    case Target::kOutputPort:
      return plugin && index < plugin->outputs ? PortOf(s, owner, plugin->inputs + int(index)) : kNoEntity;
    case Target::kPluginOfPort:
      return self.type == EntityType::kPort ? s.plugins[self.plugin] : kNoEntity;
    case Target::kSiblingPort:
      return plugin && index < uint32_t(plugin->inputs + plugin->outputs) ? PortOf(s, owner, int(index)) : kNoEntity;
    case Target::kChild:
      return plugin && index < plugin->childCount ? s.plugins[plugin->children[index]] : kNoEntity;
    case Target::kChildInputById:
    case Target::kChildOutputById: {
      if (!plugin) return kNoEntity;
      bool inputs = c.layout.method->target == Target::kChildInputById;
      const uint8_t* want = c.Bytes("id");
      for (int k = 0; k < plugin->childCount; ++k) {
        int child = plugin->children[k];
        const PluginSpec& cp = p.plugins[child];
        int first = inputs ? 0 : cp.inputs, end = inputs ? cp.inputs : cp.inputs + cp.outputs;
        for (int port = first; port < end; ++port) {
          uint8_t id[16];
          PortId(p, child, port, id);
          if (Equal(id, want, 16)) return PortOf(s, child, port);
        }
      }
      return kNoEntity;
    }
    case Target::kChildPort:
      if (!plugin) return kNoEntity;
      for (int k = 0; k < plugin->childCount; ++k) {
        const PluginSpec& cp = p.plugins[plugin->children[k]];
        uint32_t ports = uint32_t(cp.inputs + cp.outputs);
        if (index < ports) return PortOf(s, plugin->children[k], int(index));
        index -= ports;
      }
      return kNoEntity;
    case Target::kNone:
      break;
  }
  return kNoEntity;
}

Outcome GetObject(Call& c) {
  int16_t chosen = Choose(c);
  if (chosen == kNoEntity) return Done(c, kStatusNotFound);
  if (SlotsNeeded(c.s, &chosen, 1) > FreeSlots(c.s)) return Done(c, kStatusOutOfMemory);
  // GetEngineBlock also exchanges the manager's block.
  Outcome outcome =
      c.layout.method->op == Op::kGetObject && zolproto::FindField(c.layout, "block") ? Store(c) : Done(c, kStatusOk);
  if (outcome.status != kStatusOk) return outcome;
  c.Put(FieldKind::kObject, Grant(c.s, c.proc, chosen));
  return outcome;
}

bool Matches(const PluginSpec& p, const uint8_t* type) { return Equal(type, "ALL ", 4) || Equal(type, p.category, 4); }

Outcome List(Call& c) {
  State& s = c.s;
  const FieldView* chunk = zolproto::FindField(c.layout, "chunk");
  int16_t found[kMaxPlugins];
  int matches = 0;
  if (chunk && chunk->size >= 8)
    for (int i = 0; i < s.population.pluginCount; ++i)
      if (Matches(s.population.plugins[i], c.in + chunk->offset)) found[matches++] = s.plugins[i];
  const FieldView* entries = c.ReplyField(FieldKind::kEntries);
  uint32_t room = entries->size / zolproto::kEntrySize;

  if (const FieldView* cursor = zolproto::FindField(c.layout, "cursor")) {
    // IPlugin form: without a cursor the client only learns the count.
    uint32_t start = Load32(c.in, cursor->offset);
    uint32_t n = start == 0 ? 0 : (uint32_t(matches) < room ? uint32_t(matches) : room);
    if (SlotsNeeded(s, found, int(n)) > FreeSlots(s)) return Done(c, kStatusOutOfMemory);
    c.Answer(kStatusOk);
    for (uint32_t i = 0; i < n; ++i) {
      Store32(c.out, entries->offset + 8 * i, s.entities[found[i]].number);
      Store32(c.out, entries->offset + 8 * i + 4, Grant(s, c.proc, found[i]));
    }
    c.Put(FieldKind::kWord, start == 0 ? uint32_t(matches) : n);  // "count"
    c.Put(FieldKind::kCursor, start == 0 ? 0 : start + 8 * n);
    return Outcome{kStatusOk, c.layout.replySize, false, 0};
  }

  // Manager form: the first match in the value word, then the entries.
  if (matches == 0) return Done(c, kStatusNotFound);
  uint32_t n = uint32_t(matches) < room ? uint32_t(matches) : room;
  if (SlotsNeeded(s, found, matches) > FreeSlots(s)) return Done(c, kStatusOutOfMemory);
  c.Answer(kStatusOk);
  c.Put(FieldKind::kObject, Grant(s, c.proc, found[0]));
  for (uint32_t i = 0; i < n; ++i) {
    Store32(c.out, entries->offset + 8 * i, s.entities[found[i]].number);
    Store32(c.out, entries->offset + 8 * i + 4, Grant(s, c.proc, found[i]));
  }
  return Outcome{kStatusOk, c.layout.replySize, false, 0};
}

Outcome QueryInterface(Call& c) {
  State& s = c.s;
  uint8_t kind = zolproto::KindOf(c.Bytes("riid"));
  int16_t target = kNoEntity;
  if (c.self == kRootSlot)
    target = kind == zolproto::kKindCallbackManager ? int16_t(0) : kNoEntity;
  else if (kind != zolproto::kKindOther && Serves(s, c.self, kind))
    target = c.self;
  if (target == kNoEntity) return Done(c, kStatusNoInterface);
  Done(c, kStatusOk);
  c.Put(FieldKind::kObject, Grant(s, c.proc, target));
  if (c.self == kRootSlot) ++c.proc.manager.pinned;  // the client keeps the tag reference for its whole life
  return Outcome{kStatusOk, c.layout.replySize, false, 0};
}

Outcome Connect(Call& c) {
  State& s = c.s;
  uint32_t handle = c.Word("port");
  int16_t peer = kNoEntity;
  if (handle != 0) {
    peer = Lookup(s, &c.proc, handle)->entity;
    if (s.entities[peer].type != EntityType::kPort) return Done(c, kStatusNoInterface);
    if (peer == c.self) return Done(c, kStatusFail);
  }
  Entity& self = s.entities[c.self];
  auto cut = [&](int16_t e) {
    int16_t other = s.entities[e].peer;
    if (other == kNoEntity) return;
    s.entities[e].peer = kNoEntity;
    s.entities[other].peer = kNoEntity;
    QueueEvent(s, e, kEventPortConnected, 0, c.done);
    QueueEvent(s, other, kEventPortConnected, 0, c.done);
  };
  if (peer == kNoEntity) {
    bool was = self.peer != kNoEntity;
    cut(c.self);
    return Done(c, was ? kStatusOk : kStatusFalse);
  }
  if (self.peer == peer) return Done(c, kStatusFalse);
  cut(c.self);
  cut(peer);
  self.peer = peer;
  s.entities[peer].peer = c.self;
  QueueEvent(s, c.self, kEventPortConnected, 1, c.done);
  QueueEvent(s, peer, kEventPortConnected, 1, c.done);
  return Done(c, kStatusOk);
}

Outcome Register(Call& c) {
  State& s = c.s;
  uint32_t handle = c.Word("object");
  int16_t entity = handle ? Lookup(s, &c.proc, handle)->entity : kNoEntity;
  if (entity != kNoEntity && !Serves(s, entity, zolproto::KindOf(c.Bytes("iid")))) return Done(c, kStatusNoInterface);
  for (Registration& r : s.registrations) {
    if (r.live) continue;
    if (++s.nextRegistration == 0) ++s.nextRegistration;
    r = Registration{
        0x52000000u | (s.nextRegistration & 0x00FFFFFF), c.Word("cookie"), c.Word("value"), entity, true, c.slot};
    Done(c, kStatusOk);
    Store32(c.out, 4, r.id);
    return Outcome{kStatusOk, c.layout.replySize, false, 0};
  }
  return Done(c, kStatusOutOfMemory);
}

Outcome Wait(Call& c) {
  State& s = c.s;
  uint32_t offer = c.Word("offer");
  if (!c.proc.started || offer < kMinimumOffer) {
    uint32_t status = c.proc.started ? kStatusFail : kStatusNotReady;
    Store32(c.out, 0, status);
    Store32(c.out, 4, 0);
    Store32(c.out, 8, 0);
    return Outcome{status, 12, false, 0};
  }
  if (c.proc.queued > 0) return Outcome{kStatusOk, FillWait(s, c.proc, c.out, offer), false, 0};
  for (Pending& p : s.pending) {
    if (p.live) continue;
    if (++s.nextToken == 0) ++s.nextToken;
    p = Pending{s.nextToken, c.connection, c.out, offer, true, c.slot};
    ++s.stats.pending;
    return Outcome{0, 0, true, p.token};
  }
  Store32(c.out, 0, kStatusOutOfMemory);
  Store32(c.out, 4, 0);
  Store32(c.out, 8, 0);
  return Outcome{kStatusOutOfMemory, 12, false, 0};
}

Outcome Dispatch(Call& c) {
  State& s = c.s;
  if (c.self >= 0) ++s.entities[c.self].requests;
  switch (c.layout.method->op) {
    case Op::kGetManager: {
      uint32_t handle =
          s.manager != kNoEntity && SlotsNeeded(s, &s.manager, 1) <= FreeSlots(s) ? Grant(s, c.proc, s.manager) : 0;
      return Done(c, handle);
    }
    case Op::kSync:
      ++s.stats.syncs;
      return Done(c, kStatusOk);
    case Op::kQueryInterface:
      return QueryInterface(c);
    case Op::kAddRef:
      if (c.self == kRootSlot) return Done(c, 1);
      if (c.object->entity != 0) ++c.object->held[c.slot];
      return Done(c, ++c.object->refs);
    case Op::kRelease:
      if (c.self == kRootSlot) return Done(c, 1);
      return Done(c, Release(s, c.slot, *c.object));
    case Op::kStore:
      return Store(c);
    case Op::kGetObject:
      return GetObject(c);
    case Op::kObjectValue: {
      uint32_t handle = c.Word("object");
      if (handle == 0) return Done(c, kStatusNotFound);
      Done(c, kStatusOk);
      c.Put(FieldKind::kValue, EntityNumber(s, Lookup(s, &c.proc, handle)->entity));
      return Outcome{kStatusOk, c.layout.replySize, false, 0};
    }
    case Op::kStart:
    case Op::kStop: {
      Entity& engine = s.entities[c.self];
      bool start = c.layout.method->op == Op::kStart;
      if (engine.started == start) return Done(c, kStatusFalse);
      engine.started = start;
      QueueEvent(s, c.self, start ? kEventEngineStarted : kEventEngineStopped, engine.number, c.done);
      return Done(c, kStatusOk);
    }
    case Op::kConnect:
      return Connect(c);
    case Op::kList:
      return List(c);
    case Op::kListByAddress:
      // The request carries the address of the client's cursor, not its value:
      // the driver never reads client memory, so it cannot place entries.
      return Done(c, kStatusNotImplemented);
    case Op::kRegister:
      return Register(c);
    case Op::kUnregister: {
      Registration* r = FindRegistration(s, c.slot, c.Word("registration"));
      if (!r) return Done(c, kStatusNotFound);
      r->live = false;
      DropEntries(s, EntryOf, r->id);
      return Done(c, kStatusOk);
    }
    case Op::kWait:
      return Wait(c);
    case Op::kQueueStop:
      // One process's stop ends only its own waits.
      c.proc.started = false;
      EndAllWaits(s, kStatusStopped, c.done, WaitOfProcess, c.slot);
      return Done(c, kStatusOk);
    case Op::kQueueStart:
      c.proc.started = true;
      return Done(c, kStatusOk);
    case Op::kMessage: {
      Registration* r = FindRegistration(s, c.slot, c.Word("registration"));
      if (!r) return Done(c, kStatusNotFound);
      uint32_t arg = c.layout.method->method == 0 ? c.Word("value") : c.Word("first");
      Push(s, *r, kEventMessage, arg);
      DeliverQueued(s, c.done);
      return Done(c, kStatusOk);
    }
    case Op::kControl:
      return Done(c, kStatusOk);
  }
  return Done(c, kStatusFail);
}

// Every handle the request names must exist and fit its place.
Reason CheckObjects(State& s, Process& proc, const Layout& layout, const uint8_t* in, int16_t* self,
                    ObjectSlot** object) {
  uint32_t handle = Load32(in, 8);
  *self = kNoEntity;
  *object = nullptr;
  switch (layout.interface->rule) {
    case zolproto::HeaderRule::kZero:
      if (handle != 0) return Reason::kBadHeaderHandle;
      break;
    case zolproto::HeaderRule::kCallbackManager:
      if (handle != proc.manager.handle) return Reason::kBadHeaderHandle;
      *self = 0;
      *object = &proc.manager;
      break;
    case zolproto::HeaderRule::kAnyObject:
    case zolproto::HeaderRule::kServingObject:
      if (layout.interface->rule == zolproto::HeaderRule::kAnyObject && handle == zolproto::kRootHandle) {
        *self = kRootSlot;
        break;
      }
      *object = Lookup(s, &proc, handle);
      if (!*object) return Reason::kBadHeaderHandle;
      *self = (*object)->entity;
      if (layout.interface->rule == zolproto::HeaderRule::kServingObject && !Serves(s, *self, layout.interface->kind))
        return Reason::kWrongInterface;
      break;
  }
  for (int i = 0; i < layout.requestCount; ++i) {
    const FieldView& f = layout.request[i];
    uint32_t word = Load32(in, f.offset);
    if (f.field->kind == FieldKind::kHandle && word != 0 && !Lookup(s, &proc, word)) return Reason::kBadHandleArgument;
    if (f.field->kind == FieldKind::kKind &&
        (*self == kRootSlot ? word != zolproto::kKindUnknown : word > 0xFF || !Serves(s, *self, uint8_t(word))))
      return Reason::kBadKind;
  }
  return Reason::kOk;
}

void Fire(const Hooks& hooks, const Completions& done) {
  for (int i = 0; i < done.count; ++i)
    hooks.completed(hooks.context, done.list[i].token, done.list[i].status, done.list[i].bytes);
}

}  // namespace

const Population& DefaultPopulation() { return kDefaultPopulation; }

void PortId(const Population& population, int plugin, int port, uint8_t id[16]) {
  Copy(id, population.plugins[plugin].classId, 12);
  id[12] = uint8_t(plugin);
  id[13] = 0;
  id[14] = uint8_t(port);
  id[15] = 0;
}

bool PopulationIsValid(const Population& p) {
  if (p.engines > kMaxEngines || p.pluginCount > kMaxPlugins) return false;
  for (int i = 0; i < p.pluginCount; ++i) {
    const PluginSpec& q = p.plugins[i];
    if (q.inputs + q.outputs > kMaxPortsPerPlugin || q.parameters > kMaxParameters || q.engine >= p.engines ||
        q.childCount > kMaxChildren)
      return false;
    for (int k = 0; k < q.childCount; ++k)
      if (q.children[k] >= p.pluginCount || q.children[k] == i) return false;
  }
  return true;
}

Engine::Engine(const Hooks& hooks) : state_(nullptr), hooks_(hooks) {
  state_ = static_cast<State*>(hooks_.alloc(hooks_.context, sizeof(State)));
  if (!state_) return;
  Zero(state_, sizeof(State));
  state_->population = kDefaultPopulation;
  Build(*state_);
}

Engine::~Engine() {
  if (!state_) return;
  Shutdown();
  FreeRecords(*state_, hooks_);
  hooks_.free(hooks_.context, state_);
}

bool Engine::Configure(const Population& population) {
  if (!state_ || !PopulationIsValid(population)) return false;
  Completions done;
  hooks_.lock(hooks_.context);
  State& s = *state_;
  EndAllWaits(s, kStatusCancelled, done, AnyWait, 0);
  FreeRecords(s, hooks_);
  for (Registration& r : s.registrations) r.live = false;
  s.queued = 0;
  for (Process& p : s.processes) p.queued = 0;
  s.population = population;
  Build(s);
  hooks_.unlock(hooks_.context);
  Fire(hooks_, done);
  return true;
}

uint32_t Engine::OpenConnection(uint32_t process) {
  if (!state_) return 0;
  hooks_.lock(hooks_.context);
  State& s = *state_;
  Process* p = FindProcess(s, process);
  uint32_t serial = s.nextConnection + 1;
  if (!p && serial < (1u << (32 - kSlotBits))) {
    for (Process& free : s.processes) {
      if (free.live) continue;
      const uint8_t slot = SlotOf(s, free);
      Zero(&free, sizeof free);
      free.key = process;
      free.first = serial;
      free.manager.handle = kCallbackManagerHandle + slot;
      free.manager.live = true;
      free.live = true;
      p = &free;
      break;
    }
  }
  uint32_t id = 0;
  if (p && serial < (1u << (32 - kSlotBits))) {
    s.nextConnection = serial;
    ++p->connections;
    ++s.stats.opens;
    id = serial << kSlotBits | SlotOf(s, *p);
  }
  hooks_.unlock(hooks_.context);
  return id;
}

bool Engine::CloseConnection(uint32_t connection) {
  if (!state_) return false;
  Completions done;
  hooks_.lock(hooks_.context);
  State& s = *state_;
  ++s.stats.closes;
  EndAllWaits(s, kStatusCancelled, done, WaitOf, connection);
  Process* p = ProcessOf(s, connection);
  bool last = p && p->connections > 0 && --p->connections == 0;
  hooks_.unlock(hooks_.context);
  Fire(hooks_, done);
  return last;
}

void Engine::EndProcess(uint32_t process) {
  if (!state_) return;
  Completions done;
  hooks_.lock(hooks_.context);
  State& s = *state_;
  if (Process* p = FindProcess(s, process)) {
    const uint8_t slot = SlotOf(s, *p);
    EndAllWaits(s, kStatusCancelled, done, WaitOfProcess, slot);
    for (ObjectSlot& o : s.objects) {
      if (!o.live || o.held[slot] == 0) continue;
      s.stats.reclaimedReferences += o.held[slot];
      o.refs -= o.held[slot];
      o.held[slot] = 0;
      if (o.refs == 0) Drop(s, o);
    }
    s.stats.reclaimedReferences += p->manager.refs - p->manager.pinned;
    for (Registration& r : s.registrations) {
      if (r.live && r.process == slot) {
        r.live = false;
        ++s.stats.reclaimedRegistrations;
      }
    }
    DropEntries(s, EntryOfProcess, slot);
    p->live = false;
  }
  hooks_.unlock(hooks_.context);
  Fire(hooks_, done);
}

bool Engine::CancelWait(uint32_t token) {
  if (!state_) return false;
  Completions done;
  hooks_.lock(hooks_.context);
  for (Pending& w : state_->pending)
    if (w.live && w.token == token) EndWait(*state_, w, kStatusCancelled, done);
  hooks_.unlock(hooks_.context);
  Fire(hooks_, done);
  return done.count > 0;
}

uint32_t Engine::DeliverBatch(uint32_t connection, uint32_t handle, uint32_t event, uint32_t count) {
  if (!state_) return 0;
  Completions done;
  uint32_t n = 0;
  hooks_.lock(hooks_.context);
  State& s = *state_;
  Process* p = ProcessOf(s, connection);
  ObjectSlot* o = p ? Lookup(s, p, handle) : nullptr;
  Pending* w = p ? OldestPending(s, SlotOf(s, *p)) : nullptr;
  const Registration* hearing = nullptr;
  for (const Registration& r : s.registrations)
    if (!hearing && o && r.live && r.process == SlotOf(s, *p) && Hears(s, r.entity, o->entity)) hearing = &r;
  // A held wait means the process's queue is empty, so the batch keeps the order.
  if (w && hearing) {
    const uint32_t fit = EntriesThatFit(w->offer);
    n = count < fit ? count : fit;
    for (uint32_t i = 0; i < n; ++i) PutEntry(w->out, 12 + kWaitEntryBytes * i, hearing->cookie, event, i);
    s.stats.eventsQueued += n;
    Finished(s, *w, kStatusOk, CloseWaitReply(s, *p, w->out, n), done);
  }
  hooks_.unlock(hooks_.context);
  Fire(hooks_, done);
  return n;
}

ServeResult Engine::Serve(uint32_t connection, uint32_t code, const void* in, uint32_t inSize, void* out,
                          uint32_t outSize) {
  if (!in) inSize = 0;
  if (!out) outSize = 0;
  auto reject = [&](Reason reason) {
    ServeResult r{ServeResult::kRejected, reason, StatusOf(reason), 0, 0};
    if (outSize >= 4) {
      Store32(out, 0, r.status);
      r.bytes = 4;
    }
    return r;
  };
  if (!state_) return reject(Reason::kOutOfMemory);

  // A buffered dispatcher passes one buffer for both: read the request from a copy.
  const uint8_t* request = static_cast<const uint8_t*>(in);
  void* copy = nullptr;
  if (inSize && outSize && request < static_cast<uint8_t*>(out) + outSize &&
      static_cast<uint8_t*>(out) < request + inSize) {
    copy = hooks_.alloc(hooks_.context, inSize);
    if (!copy) return reject(Reason::kOutOfMemory);
    Copy(copy, in, inSize);
    request = static_cast<const uint8_t*>(copy);
  }

  Completions done;
  hooks_.lock(hooks_.context);
  State& s = *state_;
  ++s.stats.requests;
  s.stats.bytesIn += inSize;
  Layout layout;
  Process* proc = ProcessOf(s, connection);
  Reason reason = s.shutdown || !proc ? Reason::kRemoved : zolproto::Validate(code, request, inSize, outSize, &layout);
  int16_t self = kNoEntity;
  ObjectSlot* object = nullptr;
  if (reason == Reason::kOk) reason = CheckObjects(s, *proc, layout, request, &self, &object);
  ServeResult result;
  if (reason != Reason::kOk) {
    ++s.stats.rejected;
    s.stats.lastReason = reason;
    s.stats.lastRejectedCode = inSize >= 4 ? Load32(request, 0) : 0;
    s.stats.lastRejectedMethod = inSize >= 8 ? Load32(request, 4) : 0;
    result = reject(reason);
    s.stats.bytesOut += result.bytes;
  } else {
    Call call{s,      hooks_, layout, request,         static_cast<uint8_t*>(out), outSize, connection, self,
              object, done,   *proc,  SlotOf(s, *proc)};
    Outcome o = Dispatch(call);
    if (o.pending) {
      result = ServeResult{ServeResult::kPending, Reason::kOk, 0, 0, o.token};
    } else {
      result = ServeResult{ServeResult::kDone, Reason::kOk, o.status, o.bytes, 0};
      s.stats.bytesOut += o.bytes;
    }
  }
  hooks_.unlock(hooks_.context);
  Fire(hooks_, done);
  if (copy) hooks_.free(hooks_.context, copy);
  return result;
}

void Engine::StopNotifications() {
  if (!state_) return;
  Completions done;
  hooks_.lock(hooks_.context);
  for (Process& p : state_->processes) p.started = false;
  EndAllWaits(*state_, kStatusStopped, done, AnyWait, 0);
  hooks_.unlock(hooks_.context);
  Fire(hooks_, done);
}

bool Engine::InjectEvent(uint32_t handle, uint32_t code, uint32_t arg) {
  if (!state_) return false;
  Completions done;
  hooks_.lock(hooks_.context);
  State& s = *state_;
  ObjectSlot* o = Lookup(s, nullptr, handle);
  int only = -1;  // a callback manager's event is its own process's
  for (Process& p : s.processes)
    if (!o && p.live && p.manager.handle == handle) {
      o = &p.manager;
      only = SlotOf(s, p);
    }
  if (o) QueueEvent(s, o->entity, code, arg, done, only);
  hooks_.unlock(hooks_.context);
  Fire(hooks_, done);
  return o != nullptr;
}

void Engine::Shutdown() {
  if (!state_) return;
  Completions done;
  hooks_.lock(hooks_.context);
  state_->shutdown = true;
  EndAllWaits(*state_, kStatusCancelled, done, AnyWait, 0);
  hooks_.unlock(hooks_.context);
  Fire(hooks_, done);
}

Stats Engine::GetStats() {
  if (!state_) return Stats{};
  hooks_.lock(hooks_.context);
  Stats stats = state_->stats;
  hooks_.unlock(hooks_.context);
  return stats;
}

void Engine::ResetStats() {
  if (!state_) return;
  hooks_.lock(hooks_.context);
  uint32_t pending = state_->stats.pending;
  state_->stats = Stats{};
  state_->stats.pending = pending;
  hooks_.unlock(hooks_.context);
}

uint32_t Engine::OutstandingReferences() { return OutstandingReferences(uint32_t(0)); }

uint32_t Engine::OutstandingReferences(uint32_t handle) {
  if (!state_) return 0;
  hooks_.lock(hooks_.context);
  uint32_t total = 0;
  for (const Process& p : state_->processes)
    if (p.live && (handle == 0 || p.manager.handle == handle)) total += p.manager.refs - p.manager.pinned;
  for (const ObjectSlot& o : state_->objects)
    if (o.live && (handle == 0 || o.handle == handle)) total += o.refs - o.pinned;
  hooks_.unlock(hooks_.context);
  return total;
}

uint32_t Engine::ReportObjects(ObjectReport* reports, uint32_t max) {
  if (!state_) return 0;
  hooks_.lock(hooks_.context);
  uint32_t n = 0;
  auto report = [&](const ObjectSlot& o) {
    if (!o.live || o.refs == o.pinned) return;
    if (n < max) {
      const Entity& e = state_->entities[o.entity];
      reports[n] = ObjectReport{o.handle, e.type, e.number, e.plugin, o.refs - o.pinned};
    }
    ++n;
  };
  for (const Process& p : state_->processes)
    if (p.live) report(p.manager);
  for (const ObjectSlot& o : state_->objects) report(o);
  hooks_.unlock(hooks_.context);
  return n;
}

uint32_t Engine::RegistrationCount() {
  if (!state_) return 0;
  hooks_.lock(hooks_.context);
  uint32_t n = 0;
  for (const Registration& r : state_->registrations) n += r.live;
  hooks_.unlock(hooks_.context);
  return n;
}

uint32_t Engine::QueuedEntries() {
  if (!state_) return 0;
  hooks_.lock(hooks_.context);
  uint32_t n = state_->queued;
  hooks_.unlock(hooks_.context);
  return n;
}

uint32_t Engine::ReportProcesses(ProcessReport* reports, uint32_t max) {
  if (!state_) return 0;
  hooks_.lock(hooks_.context);
  const State& s = *state_;
  uint32_t n = 0;
  for (const Process& p : s.processes) {
    if (!p.live) continue;
    if (n < max) {
      const uint8_t slot = SlotOf(s, p);
      ProcessReport r{p.key, p.manager.handle, p.connections, p.manager.refs - p.manager.pinned, 0,
                      0,     p.queued,         p.started};
      for (const ObjectSlot& o : s.objects) r.references += o.live ? o.held[slot] : 0;
      for (const Registration& g : s.registrations) r.registrations += g.live && g.process == slot;
      for (const Pending& w : s.pending) r.pending += w.live && w.process == slot;
      reports[n] = r;
    }
    ++n;
  }
  hooks_.unlock(hooks_.context);
  return n;
}

}  // namespace zoldrv
