/*
 * Serving one request: its checks, then its operation.
 */
#include "protocol/fields.h"
#include "protocol/wait.h"
#include "state.h"

namespace zoldrv {
namespace detail {

using zolproto::Optional;
using zolproto::Required;
using zolproto::RequiredReply;
using zolproto::RowField;
using zolproto::RowsOf;

// The fields the operations read, resolved against the table as this file
// compiles: a field the table renames or drops fails the build here.
namespace field {
constexpr RowField kParameter = Optional(RowsOf(Op::kStore), FieldKind::kIndex, "index");   // the parameter set's
constexpr RowField kBlock = Optional(RowsOf(Op::kGetObject), FieldKind::kRecord, "block");  // GetEngineBlock
constexpr RowField kSelector = Required(RowsOf(Target::kPluginBySelector), FieldKind::kSelector, "selector");
constexpr RowField kPortId =
    Required(RowsOf(Target::kChildInputById, Target::kChildOutputById), FieldKind::kGuid, "id");
constexpr RowField kChunk = Required(RowsOf(Op::kList), FieldKind::kChunk, "chunk");
constexpr RowField kCursor = Optional(RowsOf(Op::kList), FieldKind::kCursor, "cursor");  // the IPlugin forms
constexpr RowField kRiid = Required(RowsOf(Op::kQueryInterface), FieldKind::kGuid, "riid");
constexpr RowField kPeer = Required(RowsOf(Op::kConnect), FieldKind::kHandle, "port");
constexpr RowField kValueOf = Required(RowsOf(Op::kObjectValue), FieldKind::kHandle, "object");
constexpr RowField kAdvised = Required(RowsOf(Op::kRegister), FieldKind::kHandle, "object");
constexpr RowField kAdvisedIid = Required(RowsOf(Op::kRegister), FieldKind::kGuid, "iid");
constexpr RowField kCookie = Required(RowsOf(Op::kRegister), FieldKind::kWord, "cookie");
constexpr RowField kRegisteredValue = Required(RowsOf(Op::kRegister), FieldKind::kWord, "value");
constexpr RowField kRegistrationId = RequiredReply(RowsOf(Op::kRegister), FieldKind::kWord, "registration");
constexpr RowField kUnregistered = Required(RowsOf(Op::kUnregister), FieldKind::kWord, "registration");
constexpr RowField kOffer = Required(RowsOf(Op::kWait), FieldKind::kLength, "offer");
constexpr RowField kAddressee = Required(RowsOf(Op::kMessage), FieldKind::kWord, "registration");
// The message's argument: the value of SendToRegistration, the first word of the others.
constexpr RowField kMessageArg = Required(RowsOf(Op::kMessage), FieldKind::kWord, "value", "first");
}  // namespace field

struct Call {
  State& s;
  const Hooks& hooks;
  const Layout& layout;
  In in;
  Out out;
  uint32_t connection;
  int16_t self;  // the header object's entity, kRootSlot, or kNoEntity
  ObjectSlot* object;
  Completions& done;
  Process& proc;  // the connection's process
  uint8_t slot;   // its slot

  // The request's view of the field, or null when its row has none.
  const FieldView* View(const RowField& f) const {
    const int i = f.IndexIn(*layout.method);
    return i >= 0 ? &layout.request[i] : nullptr;
  }
  uint32_t Word(const RowField& f) const {
    const FieldView* v = View(f);
    return v && v->size == 4 ? in.Word(v->offset) : 0;
  }
  // The field's bytes when it has `size` of them inside the request, else null.
  const uint8_t* Bytes(const RowField& f, uint32_t size) const {
    const FieldView* v = View(f);
    return v && v->size == size ? in.At(v->offset, size) : nullptr;
  }
  void PutReply(const RowField& f, uint32_t value) const {
    const int i = f.IndexIn(*layout.method);
    if (i >= 0) out.Word(layout.reply[i].offset, value);
  }
  const FieldView* ReplyField(FieldKind kind, int nth = 0) const {
    for (int i = 0; i < layout.replyCount; ++i)
      if (layout.reply[i].field->kind == kind && nth-- == 0) return &layout.reply[i];
    return nullptr;
  }
  // Zero reply with `status` first: every offered byte is defined.
  uint32_t Answer(uint32_t status) {
    out.Zero(0, layout.replySize);
    out.Word(0, status);
    return layout.replySize;
  }
  void Put(FieldKind kind, uint32_t value, int nth = 0) {
    if (const FieldView* f = ReplyField(kind, nth)) out.Word(f->offset, value);
  }
};

// With `pending` set, only `token` has meaning: status and size arrive later through a completion.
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
  if (const FieldView* index = c.View(field::kParameter)) {
    // Only the parameter set indexes its values and records.
    uint32_t i = c.in.Word(index->offset);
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
        if (registerBase + valueOut < uint32_t(kRegisters)) c.out.Word(f.offset, e.values[registerBase + valueOut]);
        ++valueOut;
        break;
      case FieldKind::kRecord:
        if (Record* kept = FindRecord(s, c.self, uint16_t(f.size), recordIndex))
          c.out.Copy(f.offset, kept->bytes(), f.size);
        break;
      case FieldKind::kData:
        for (int i = 0; i < L.requestCount; ++i) {
          const FieldView& d = L.request[i];
          if (d.field->kind == FieldKind::kData && d.field->ref == f.field->ref)
            for (uint32_t b = 0; b < d.size && b < f.size; ++b)
              c.out.Byte(f.offset + b, c.in.Byte(d.offset + d.size - 1 - b));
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
    if (f.field->kind == FieldKind::kRecord) {
      if (const uint8_t* bytes = c.in.At(f.offset, f.size)) Copy(records[i]->bytes(), bytes, f.size);
    } else if (f.field->kind == FieldKind::kValue && registerBase + valueIn < uint32_t(kRegisters)) {
      e.values[registerBase + valueIn++] = c.in.Word(f.offset);
    } else if (f.field->kind == FieldKind::kData) {
      dataBytes += f.size;
    }
  }
  e.dataBytes += dataBytes;
  if (const FieldView* data = c.ReplyField(FieldKind::kData))
    QueueEvent(s, c.self, kEventDataExchanged, data->size, c.done);
  return Outcome{kStatusOk, L.replySize, false, 0};
}

// Build lays out a plugin's ports in one run, inputs first. With two inputs and one output, port 2
// is output 0.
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
    if (c.layout.request[i].field->kind == FieldKind::kIndex) index = c.in.Word(c.layout.request[i].offset);
  switch (c.layout.method->target) {
    case Target::kEngineByIndex:
      return index < p.engines ? s.engines[index] : kNoEntity;
    case Target::kPluginByIndex:
      return index < p.pluginCount ? s.plugins[index] : kNoEntity;
    case Target::kPluginBySelector: {
      const uint8_t* selector = c.Bytes(field::kSelector, zolproto::kSelectorSize);
      for (int i = 0; selector && i < p.pluginCount; ++i)
        if (Equal(p.plugins[i].classId, selector, 16)) return s.plugins[i];
      return kNoEntity;
    }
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
      const uint8_t* want = c.Bytes(field::kPortId, zolproto::kGuidSize);
      for (int k = 0; want && k < plugin->childCount; ++k) {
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
  Outcome outcome = c.layout.method->op == Op::kGetObject && c.View(field::kBlock) ? Store(c) : Done(c, kStatusOk);
  if (outcome.status != kStatusOk) return outcome;
  c.Put(FieldKind::kObject, Grant(c.s, c.proc, chosen));
  return outcome;
}

// The type is four bytes, compared exactly, so the trailing blank in the wildcard counts.
bool Matches(const PluginSpec& p, const uint8_t* type) { return Equal(type, "ALL ", 4) || Equal(type, p.category, 4); }

// PluginListEntry `i` of the reply's entries: the plug-in's number and one more reference on it.
void PutEntry(Call& c, const FieldView& entries, uint32_t i, int16_t plugin) {
  const uint32_t at = entries.offset + zolproto::kEntrySize * i;
  c.out.Word(at + zolproto::kEntryTag, c.s.entities[plugin].number);
  c.out.Word(at + zolproto::kEntryPlugin, Grant(c.s, c.proc, plugin));
}

Outcome List(Call& c) {
  State& s = c.s;
  const FieldView* chunk = c.View(field::kChunk);
  const uint8_t* type = chunk && chunk->size >= zolproto::kChunkHeaderSize ? c.in.At(chunk->offset, 4) : nullptr;
  int16_t found[kMaxPlugins];
  int matches = 0;
  for (int i = 0; type && i < s.population.pluginCount; ++i)
    if (Matches(s.population.plugins[i], type)) found[matches++] = s.plugins[i];
  const FieldView* entries = c.ReplyField(FieldKind::kEntries);
  uint32_t room = entries->size / zolproto::kEntrySize;

  if (const FieldView* cursor = c.View(field::kCursor)) {
    // IPlugin form: without a cursor the client only learns the count.
    uint32_t start = c.in.Word(cursor->offset);
    uint32_t n = start == 0 ? 0 : (uint32_t(matches) < room ? uint32_t(matches) : room);
    if (SlotsNeeded(s, found, int(n)) > FreeSlots(s)) return Done(c, kStatusOutOfMemory);
    c.Answer(kStatusOk);
    for (uint32_t i = 0; i < n; ++i) PutEntry(c, *entries, i, found[i]);
    c.Put(FieldKind::kWord, start == 0 ? uint32_t(matches) : n);  // "count"
    c.Put(FieldKind::kCursor, start == 0 ? 0 : start + zolproto::kEntrySize * n);
    return Outcome{kStatusOk, c.layout.replySize, false, 0};
  }

  // Manager form: the first match in the value word, then the entries.
  if (matches == 0) return Done(c, kStatusNotFound);
  uint32_t n = uint32_t(matches) < room ? uint32_t(matches) : room;
  if (SlotsNeeded(s, found, matches) > FreeSlots(s)) return Done(c, kStatusOutOfMemory);
  c.Answer(kStatusOk);
  c.Put(FieldKind::kObject, Grant(s, c.proc, found[0]));
  for (uint32_t i = 0; i < n; ++i) PutEntry(c, *entries, i, found[i]);
  return Outcome{kStatusOk, c.layout.replySize, false, 0};
}

Outcome QueryInterface(Call& c) {
  State& s = c.s;
  const uint8_t* riid = c.Bytes(field::kRiid, zolproto::kGuidSize);
  uint8_t kind = riid ? zolproto::KindOf(riid) : uint8_t(zolproto::kKindOther);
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
  uint32_t handle = c.Word(field::kPeer);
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
  uint32_t handle = c.Word(field::kAdvised);
  int16_t entity = handle ? Lookup(s, &c.proc, handle)->entity : kNoEntity;
  const uint8_t* iid = c.Bytes(field::kAdvisedIid, zolproto::kGuidSize);
  if (entity != kNoEntity && !(iid && Serves(s, entity, zolproto::KindOf(iid)))) return Done(c, kStatusNoInterface);
  // Its own share only: a process that holds every registration it can is refused, and no one else.
  Registration* r = AddRegistration(s, c.proc, entity, c.Word(field::kCookie), c.Word(field::kRegisteredValue));
  if (!r) return Done(c, kStatusOutOfMemory);
  Done(c, kStatusOk);
  c.PutReply(field::kRegistrationId, r->id);
  return Outcome{kStatusOk, c.layout.replySize, false, 0};
}

Outcome Wait(Call& c) {
  State& s = c.s;
  uint32_t offer = c.Word(field::kOffer);
  auto fail = [&](uint32_t status) { return Outcome{status, FailWait(c.out, status), false, 0}; };
  if (!c.proc.started || offer < kMinimumOffer) return fail(c.proc.started ? kStatusFail : kStatusNotReady);
  // The reply buffer is the header and the offer (checked against the row).
  const uint32_t size = offer + zolproto::kWaitReplyHeader;
  const Out reply{c.out.bytes, size <= c.out.size ? size : c.out.size};
  if (c.proc.queued > 0) return Outcome{kStatusOk, FillWait(s, c.proc, reply, offer), false, 0};
  // Beyond its share of waits a process is refused at once; others' waits are not touched.
  if (Pending* w = Hold(s, c.proc, c.connection, reply)) return Outcome{0, 0, true, w->token};
  return fail(kStatusOutOfMemory);
}

Outcome GetManager(Call& c) {
  State& s = c.s;
  uint32_t handle =
      s.manager != kNoEntity && SlotsNeeded(s, &s.manager, 1) <= FreeSlots(s) ? Grant(s, c.proc, s.manager) : 0;
  return Done(c, handle);
}

Outcome Sync(Call& c) {
  ++c.s.stats.syncs;
  return Done(c, kStatusOk);
}

Outcome AddRef(Call& c) {
  if (c.self == kRootSlot) return Done(c, 1);
  if (c.object->entity != 0) {
    ++c.object->held[c.slot];
    ++c.proc.references;
  }
  return Done(c, ++c.object->refs);
}

Outcome ReleaseObject(Call& c) {
  if (c.self == kRootSlot) return Done(c, 1);
  return Done(c, Release(c.s, c.proc, *c.object));
}

Outcome ObjectValue(Call& c) {
  uint32_t handle = c.Word(field::kValueOf);
  if (handle == 0) return Done(c, kStatusNotFound);
  Done(c, kStatusOk);
  c.Put(FieldKind::kValue, EntityNumber(c.s, Lookup(c.s, &c.proc, handle)->entity));
  return Outcome{kStatusOk, c.layout.replySize, false, 0};
}

Outcome StartOrStop(Call& c) {
  Entity& engine = c.s.entities[c.self];
  bool start = c.layout.method->op == Op::kStart;
  if (engine.started == start) return Done(c, kStatusFalse);
  engine.started = start;
  QueueEvent(c.s, c.self, start ? kEventEngineStarted : kEventEngineStopped, engine.number, c.done);
  return Done(c, kStatusOk);
}

// The request carries the address of the client's cursor, not its value:
// the driver never reads client memory, so it cannot place entries.
Outcome ListByAddress(Call& c) { return Done(c, kStatusNotImplemented); }

Outcome Unregister(Call& c) {
  Registration* r = FindRegistration(c.s, c.proc, c.Word(field::kUnregistered));
  if (!r) return Done(c, kStatusNotFound);
  RemoveRegistration(c.s, c.proc, *r);
  return Done(c, kStatusOk);
}

// One process's stop ends only its own waits.
Outcome QueueStop(Call& c) {
  c.proc.started = false;
  EndWaitsOf(c.s, c.proc, kStatusStopped, c.done);
  return Done(c, kStatusOk);
}

Outcome QueueStart(Call& c) {
  c.proc.started = true;
  return Done(c, kStatusOk);
}

Outcome Message(Call& c) {
  Registration* r = FindRegistration(c.s, c.proc, c.Word(field::kAddressee));
  if (!r) return Done(c, kStatusNotFound);
  Push(c.s, c.proc, *r, kEventMessage, c.Word(field::kMessageArg));
  DeliverTouched(c.s, c.done);
  return Done(c, kStatusOk);
}

Outcome Control(Call& c) { return Done(c, kStatusOk); }

// One handler per operation of the table, in the order of Op.
using Handler = Outcome (*)(Call&);
constexpr struct {
  Op op;
  Handler handler;
} kHandlers[] = {
    {Op::kGetManager, GetManager},
    {Op::kSync, Sync},
    {Op::kQueryInterface, QueryInterface},
    {Op::kAddRef, AddRef},
    {Op::kRelease, ReleaseObject},
    {Op::kStore, Store},
    {Op::kGetObject, GetObject},
    {Op::kObjectValue, ObjectValue},
    {Op::kStart, StartOrStop},
    {Op::kStop, StartOrStop},
    {Op::kConnect, Connect},
    {Op::kList, List},
    {Op::kListByAddress, ListByAddress},
    {Op::kRegister, Register},
    {Op::kUnregister, Unregister},
    {Op::kWait, Wait},
    {Op::kQueueStop, QueueStop},
    {Op::kQueueStart, QueueStart},
    {Op::kMessage, Message},
    {Op::kControl, Control},
};

constexpr bool HandlersInOrder() {
  for (size_t i = 0; i < sizeof kHandlers / sizeof kHandlers[0]; ++i)
    if (size_t(kHandlers[i].op) != i) return false;
  return true;
}
static_assert(HandlersInOrder(), "kHandlers lists every operation once, in the order of Op");

// Every operation a row names has its handler.
constexpr bool EveryRowHandled() {
  for (const zolproto::Method& m : zolproto::rows::kMethods)
    if (size_t(m.op) >= sizeof kHandlers / sizeof kHandlers[0]) return false;
  return true;
}
static_assert(EveryRowHandled(), "an operation of the table has no handler");

Outcome Dispatch(Call& c) {
  if (c.self >= 0) ++c.s.entities[c.self].requests;
  return kHandlers[size_t(c.layout.method->op)].handler(c);
}

// Every handle the request names must exist and fit its place. Only word
// fields are read as words: a data field of fewer than four bytes at the end
// of a request has nothing after it to read.
Reason CheckObjects(State& s, Process& proc, const Layout& layout, const In& in, int16_t* self, ObjectSlot** object) {
  uint32_t handle = in.Word(zolproto::kHeaderHandleAt);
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
    if (f.field->kind != FieldKind::kHandle && f.field->kind != FieldKind::kKind) continue;
    uint32_t word = in.Word(f.offset);
    if (f.field->kind == FieldKind::kHandle && word != 0 && !Lookup(s, &proc, word)) return Reason::kBadHandleArgument;
    if (f.field->kind == FieldKind::kKind &&
        (*self == kRootSlot ? word != zolproto::kKindUnknown : word > 0xFF || !Serves(s, *self, uint8_t(word))))
      return Reason::kBadKind;
  }
  return Reason::kOk;
}

// The request in its own block when the dispatcher passed one buffer for
// both: the reply must not overwrite what is still to be read.
class RequestBytes {
 public:
  RequestBytes(const Hooks& hooks, const void* in, uint32_t inSize, const void* out, uint32_t outSize)
      : hooks_(hooks), bytes_(static_cast<const uint8_t*>(in)) {
    const uint8_t* reply = static_cast<const uint8_t*>(out);
    if (!inSize || !outSize || bytes_ >= reply + outSize || reply >= bytes_ + inSize) return;
    copy_ = hooks_.alloc(hooks_.context, inSize);
    if (copy_) Copy(copy_, in, inSize);
    bytes_ = static_cast<const uint8_t*>(copy_);
  }
  ~RequestBytes() {
    if (copy_) hooks_.free(hooks_.context, copy_);
  }
  RequestBytes(const RequestBytes&) = delete;
  RequestBytes& operator=(const RequestBytes&) = delete;

  // Null when the copy could not be had.
  const uint8_t* bytes() const { return bytes_; }
  bool failed(const void* in) const { return in && !bytes_; }

 private:
  const Hooks& hooks_;
  const uint8_t* bytes_;
  void* copy_ = nullptr;
};

}  // namespace detail

ServeResult Engine::Serve(uint32_t connection, uint32_t code, const void* in, uint32_t inSize, void* out,
                          uint32_t outSize) {
  if (!in) inSize = 0;
  if (!out) outSize = 0;
  const Out reply{static_cast<uint8_t*>(out), outSize};
  auto reject = [&](Reason reason) {
    ServeResult r{ServeResult::kRejected, reason, StatusOf(reason), 0, 0};
    if (outSize >= 4) {
      reply.Word(zolproto::kReplyStatusAt, r.status);
      r.bytes = 4;
    }
    return r;
  };
  if (!state_) return reject(Reason::kOutOfMemory);

  const RequestBytes request(hooks_, in, inSize, out, outSize);
  if (request.failed(in)) return reject(Reason::kOutOfMemory);

  Locked locked(hooks_);
  State& s = *state_;
  ++s.stats.requests;
  s.stats.bytesIn += inSize;
  Layout layout;
  Process* proc = ProcessOf(s, connection);
  Reason reason =
      s.shutdown || !proc ? Reason::kRemoved : zolproto::Validate(code, request.bytes(), inSize, outSize, &layout);
  int16_t self = kNoEntity;
  ObjectSlot* object = nullptr;
  const In bytes{request.bytes(), inSize};
  if (reason == Reason::kOk) reason = CheckObjects(s, *proc, layout, bytes, &self, &object);
  if (reason != Reason::kOk) {
    const uint32_t interface = bytes.Word(zolproto::kHeaderCodeAt), method = bytes.Word(zolproto::kHeaderMethodAt);
    ++s.stats.rejected;
    s.stats.lastReason = reason;
    s.stats.lastRejectedCode = interface;
    s.stats.lastRejectedMethod = method;
    if (proc) {
      proc->lastReason = reason;
      proc->lastRejectedCode = interface;
      proc->lastRejectedMethod = method;
    }
    const ServeResult result = reject(reason);
    s.stats.bytesOut += result.bytes;
    return result;
  }
  Call call{s, hooks_, layout, bytes, reply, connection, self, object, locked.done, *proc, SlotOf(s, *proc)};
  const Outcome o = Dispatch(call);
  if (o.pending) return ServeResult{ServeResult::kPending, Reason::kOk, 0, 0, o.token};
  s.stats.bytesOut += o.bytes;
  return ServeResult{ServeResult::kDone, Reason::kOk, o.status, o.bytes, 0};
}

}  // namespace zoldrv
