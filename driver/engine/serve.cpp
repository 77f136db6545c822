/*
 * Serving one request: its checks, then its operation.
 */
#include "state.h"

namespace zoldrv {
namespace detail {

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

  uint32_t Word(const char* name) const {
    const FieldView* f = zolproto::FindField(layout, name);
    return f && f->size == 4 ? in.Word(f->offset) : 0;
  }
  // The named field's bytes when it has `size` of them inside the request, else null.
  const uint8_t* Bytes(const char* name, uint32_t size) const {
    const FieldView* f = zolproto::FindField(layout, name);
    return f && f->size == size ? in.At(f->offset, size) : nullptr;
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
      const uint8_t* selector = c.Bytes("selector", 16);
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
      const uint8_t* want = c.Bytes("id", 16);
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
  const uint8_t* type = chunk && chunk->size >= 8 ? c.in.At(chunk->offset, 4) : nullptr;
  int16_t found[kMaxPlugins];
  int matches = 0;
  for (int i = 0; type && i < s.population.pluginCount; ++i)
    if (Matches(s.population.plugins[i], type)) found[matches++] = s.plugins[i];
  const FieldView* entries = c.ReplyField(FieldKind::kEntries);
  uint32_t room = entries->size / zolproto::kEntrySize;

  if (const FieldView* cursor = zolproto::FindField(c.layout, "cursor")) {
    // IPlugin form: without a cursor the client only learns the count.
    uint32_t start = c.in.Word(cursor->offset);
    uint32_t n = start == 0 ? 0 : (uint32_t(matches) < room ? uint32_t(matches) : room);
    if (SlotsNeeded(s, found, int(n)) > FreeSlots(s)) return Done(c, kStatusOutOfMemory);
    c.Answer(kStatusOk);
    for (uint32_t i = 0; i < n; ++i) {
      c.out.Word(entries->offset + 8 * i, s.entities[found[i]].number);
      c.out.Word(entries->offset + 8 * i + 4, Grant(s, c.proc, found[i]));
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
    c.out.Word(entries->offset + 8 * i, s.entities[found[i]].number);
    c.out.Word(entries->offset + 8 * i + 4, Grant(s, c.proc, found[i]));
  }
  return Outcome{kStatusOk, c.layout.replySize, false, 0};
}

Outcome QueryInterface(Call& c) {
  State& s = c.s;
  const uint8_t* riid = c.Bytes("riid", 16);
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
  const uint8_t* iid = c.Bytes("iid", 16);
  if (entity != kNoEntity && !(iid && Serves(s, entity, zolproto::KindOf(iid)))) return Done(c, kStatusNoInterface);
  // Its own share only: a process that holds every registration it can is refused, and no one else.
  Registration* r = AddRegistration(s, c.proc, entity, c.Word("cookie"), c.Word("value"));
  if (!r) return Done(c, kStatusOutOfMemory);
  Done(c, kStatusOk);
  c.out.Word(4, r->id);
  return Outcome{kStatusOk, c.layout.replySize, false, 0};
}

Outcome Wait(Call& c) {
  State& s = c.s;
  uint32_t offer = c.Word("offer");
  auto fail = [&](uint32_t status) {
    c.out.Word(0, status);
    c.out.Word(4, 0);
    c.out.Word(8, 0);
    return Outcome{status, 12, false, 0};
  };
  if (!c.proc.started || offer < kMinimumOffer) return fail(c.proc.started ? kStatusFail : kStatusNotReady);
  // The reply buffer is offer + 12 bytes (checked against the row).
  const Out reply{c.out.bytes, offer + 12 <= c.out.size ? offer + 12 : c.out.size};
  if (c.proc.queued > 0) return Outcome{kStatusOk, FillWait(s, c.proc, reply, offer), false, 0};
  // Beyond its share of waits a process is refused at once; others' waits are not touched.
  if (Pending* w = Hold(s, c.proc, c.connection, reply)) return Outcome{0, 0, true, w->token};
  return fail(kStatusOutOfMemory);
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
      if (c.object->entity != 0) {
        ++c.object->held[c.slot];
        ++c.proc.references;
      }
      return Done(c, ++c.object->refs);
    case Op::kRelease:
      if (c.self == kRootSlot) return Done(c, 1);
      return Done(c, Release(s, c.proc, *c.object));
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
      Registration* r = FindRegistration(s, c.proc, c.Word("registration"));
      if (!r) return Done(c, kStatusNotFound);
      RemoveRegistration(s, c.proc, *r);
      return Done(c, kStatusOk);
    }
    case Op::kWait:
      return Wait(c);
    case Op::kQueueStop:
      // One process's stop ends only its own waits.
      c.proc.started = false;
      EndWaitsOf(s, c.proc, kStatusStopped, c.done);
      return Done(c, kStatusOk);
    case Op::kQueueStart:
      c.proc.started = true;
      return Done(c, kStatusOk);
    case Op::kMessage: {
      Registration* r = FindRegistration(s, c.proc, c.Word("registration"));
      if (!r) return Done(c, kStatusNotFound);
      uint32_t arg = c.layout.method->method == 0 ? c.Word("value") : c.Word("first");
      Push(s, c.proc, *r, kEventMessage, arg);
      DeliverTouched(s, c.done);
      return Done(c, kStatusOk);
    }
    case Op::kControl:
      return Done(c, kStatusOk);
  }
  return Done(c, kStatusFail);
}

// Every handle the request names must exist and fit its place. Only word
// fields are read as words: a data field of fewer than four bytes at the end
// of a request has nothing after it to read.
Reason CheckObjects(State& s, Process& proc, const Layout& layout, const In& in, int16_t* self, ObjectSlot** object) {
  uint32_t handle = in.Word(8);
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

void Fire(const Hooks& hooks, const Completions& done) {
  for (int i = 0; i < done.count; ++i)
    hooks.completed(hooks.context, done.list[i].token, done.list[i].status, done.list[i].bytes);
}

}  // namespace detail

ServeResult Engine::Serve(uint32_t connection, uint32_t code, const void* in, uint32_t inSize, void* out,
                          uint32_t outSize) {
  if (!in) inSize = 0;
  if (!out) outSize = 0;
  const Out reply{static_cast<uint8_t*>(out), outSize};
  auto reject = [&](Reason reason) {
    ServeResult r{ServeResult::kRejected, reason, StatusOf(reason), 0, 0};
    if (outSize >= 4) {
      reply.Word(0, r.status);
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
  const In bytes{request, inSize};
  if (reason == Reason::kOk) reason = CheckObjects(s, *proc, layout, bytes, &self, &object);
  ServeResult result;
  if (reason != Reason::kOk) {
    ++s.stats.rejected;
    s.stats.lastReason = reason;
    s.stats.lastRejectedCode = bytes.Word(0);
    s.stats.lastRejectedMethod = bytes.Word(4);
    if (proc) {
      proc->lastReason = reason;
      proc->lastRejectedCode = bytes.Word(0);
      proc->lastRejectedMethod = bytes.Word(4);
    }
    result = reject(reason);
    s.stats.bytesOut += result.bytes;
  } else {
    Call call{s, hooks_, layout, bytes, reply, connection, self, object, done, *proc, SlotOf(s, *proc)};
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
}  // namespace zoldrv
