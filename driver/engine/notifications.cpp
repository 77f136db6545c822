/*
 * Registrations, the queue of entries and the pending waits of each process.
 *
 * Each process has its share of each table to itself: a run of the
 * registration table with a free list of its own, a ring of entries and a few
 * wait places. No step walks a table: an id or a token names its place, each
 * entity lists the registrations on it, and an event visits only the lists of
 * the entities that hear it.
 */
#include "state.h"

namespace zoldrv {
namespace detail {

namespace {

int16_t& Next(State& s, int16_t i) { return s.registrations[i].next; }

List& ListenersOf(State& s, Process& p, int16_t entity) {
  return entity == 0 ? p.managerListeners : s.entities[entity].listeners;
}

void Append(State& s, List& list, int16_t i) {
  Registration& r = s.registrations[i];
  r.prev = list.last;
  r.next = -1;
  if (list.last >= 0)
    Next(s, list.last) = i;
  else
    list.first = i;
  list.last = i;
}

void Unlink(State& s, List& list, int16_t i) {
  Registration& r = s.registrations[i];
  if (r.prev >= 0)
    Next(s, r.prev) = r.next;
  else
    list.first = r.next;
  if (r.next >= 0)
    s.registrations[r.next].prev = r.prev;
  else
    list.last = r.prev;
}

int16_t IndexOf(const State& s, const Registration& r) { return int16_t(&r - s.registrations); }

void Free(State& s, Process& p, Registration& r) {
  r.state = Registration::kFree;
  r.id = 0;
  r.next = p.freeRegistration;
  p.freeRegistration = IndexOf(s, r);
}

// An entry popped or dropped: whether it still belongs to a live registration,
// and the bookkeeping of the one that left it behind.
Registration* Claim(State& s, Process& p, const QueuedEntry& q) {
  Registration& r = s.registrations[q.registration & kIndexMask];
  if (r.id != q.registration || r.state == Registration::kFree) return nullptr;
  --r.queued;
  if (r.state == Registration::kLive) return &r;
  if (r.queued == 0) {
    Free(s, p, r);
    --p.leaving;
  }
  return nullptr;
}

// Drops the entries of registrations that went; only when the ring is full
// of them, or a registration is wanted while some are still leaving.
void Compact(State& s, Process& p) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < p.count; ++i) {
    const QueuedEntry q = p.queue[(p.head + i) % kQueueShare];
    const Registration& r = s.registrations[q.registration & kIndexMask];
    if (r.state == Registration::kLive && r.id == q.registration)
      p.queue[(p.head + kept++) % kQueueShare] = q;
    else
      Claim(s, p, q);
  }
  p.count = kept;
}

}  // namespace

// A new process's share: every registration of its run free, in order.
void OpenShare(State& s, Process& p) {
  const int base = SlotOf(s, p) * kRegistrationShare;
  p.freeRegistration = -1;
  for (int i = kRegistrationShare - 1; i >= 0; --i) {
    Registration& r = s.registrations[base + i];
    r.state = Registration::kFree;
    r.id = 0;
    r.queued = 0;
    r.next = p.freeRegistration;
    p.freeRegistration = int16_t(base + i);
  }
  p.managerListeners = List{-1, -1};
  p.registrations = p.leaving = 0;
  DropQueue(s, p);
}

// The process went (or the population changed): its registrations leave
// the lists of the entities they were on, its queue empties.
void CloseShare(State& s, Process& p) {
  const int base = SlotOf(s, p) * kRegistrationShare;
  for (int i = 0; i < kRegistrationShare; ++i) {
    Registration& r = s.registrations[base + i];
    if (r.state == Registration::kLive && r.entity != kNoEntity)
      Unlink(s, ListenersOf(s, p, r.entity), int16_t(base + i));
  }
  s.registrationCount -= p.registrations;
  OpenShare(s, p);
}

Registration* AddRegistration(State& s, Process& p, int16_t entity, uint32_t cookie, uint32_t value) {
  if (p.freeRegistration < 0 && p.leaving > 0) Compact(s, p);
  if (p.freeRegistration < 0) return nullptr;
  const int16_t i = p.freeRegistration;
  Registration& r = s.registrations[i];
  p.freeRegistration = r.next;
  r.generation = uint16_t((r.generation + 1) & kGenerationMask);
  r.id = kRegistrationTag | uint32_t(r.generation) << kIndexBits | uint32_t(i);
  r.cookie = cookie;
  r.value = value;
  r.queued = 0;
  r.entity = entity;
  r.state = Registration::kLive;
  r.prev = r.next = -1;
  if (entity != kNoEntity) Append(s, ListenersOf(s, p, entity), i);
  ++p.registrations;
  ++s.registrationCount;
  return &r;
}

// Its queued entries stay in the ring, no longer counted; they are skipped
// where they are met, and the place is free again once the last is gone.
void RemoveRegistration(State& s, Process& p, Registration& r) {
  if (r.entity != kNoEntity) Unlink(s, ListenersOf(s, p, r.entity), IndexOf(s, r));
  p.queued -= r.queued;
  s.queued -= r.queued;
  --p.registrations;
  --s.registrationCount;
  if (r.queued == 0) {
    Free(s, p, r);
  } else {
    r.state = Registration::kLeaving;
    ++p.leaving;
  }
}

// A process names only its own registrations.
Registration* FindRegistration(State& s, const Process& p, uint32_t id) {
  const uint32_t i = id & kIndexMask;
  if ((id & 0xFF000000u) != kRegistrationTag || i >= uint32_t(kMaxRegistrations) ||
      i / kRegistrationShare != SlotOf(s, p))
    return nullptr;
  Registration& r = s.registrations[i];
  return r.state == Registration::kLive && r.id == id ? &r : nullptr;
}

// The entities whose registrations hear about a change of `subject`: itself;
// for a port its plug-in; for an engine the manager and its plug-ins.
template <typename Visit>
void ForEachListener(State& s, Process* only, int16_t subject, Visit visit) {
  auto each = [&](const List& list) {
    for (int16_t i = list.first; i >= 0;) {
      const int16_t next = s.registrations[i].next;  // visit may not unlink, but read first anyway
      visit(s.registrations[i]);
      i = next;
    }
  };
  if (subject == 0) {
    if (only) each(only->managerListeners);
    return;
  }
  const Entity& e = s.entities[subject];
  each(e.listeners);
  if (e.type == EntityType::kPort) each(s.entities[s.plugins[e.plugin]].listeners);
  if (e.type == EntityType::kEngine) {
    if (s.manager != kNoEntity) each(s.entities[s.manager].listeners);
    for (int k = 0; k < s.population.pluginCount; ++k)
      if (s.population.plugins[k].engine == e.number) each(s.entities[s.plugins[k]].listeners);
  }
}

uint8_t ProcessSlotOf(const Registration& r) { return uint8_t((r.id & kIndexMask) / kRegistrationShare); }

const Registration* FirstHearing(State& s, Process& p, int16_t subject) {
  const Registration* found = nullptr;
  const uint8_t slot = SlotOf(s, p);
  ForEachListener(s, &p, subject, [&](const Registration& r) {
    if (!found && ProcessSlotOf(r) == slot) found = &r;
  });
  return found;
}

// A full queue drops the newest entry: the process loses its own, and is told.
void Push(State& s, Process& p, Registration& r, uint32_t event, uint32_t arg) {
  if (p.count == uint32_t(kQueueShare) && p.queued < p.count) Compact(s, p);
  if (p.count == uint32_t(kQueueShare)) {
    ++p.dropped;
    ++s.stats.eventsDropped;
    return;
  }
  p.queue[(p.head + p.count++) % kQueueShare] = QueuedEntry{r.id, event, arg};
  ++r.queued;
  ++p.queued;
  ++s.queued;
  ++s.stats.eventsQueued;
  if (!p.touched) {
    p.touched = true;
    s.touched[s.touchedCount++] = SlotOf(s, p);
  }
}

void DropQueue(State& s, Process& p) {
  s.queued -= p.queued;
  p.head = p.count = p.queued = 0;
}

void PutEntry(const Out& out, uint32_t at, uint32_t cookie, uint32_t event, uint32_t arg) {
  out.Word(at + zolproto::kWaitEntryLengthAt, zolproto::kWaitEventLength);
  out.Word(at + zolproto::kWaitEntryCookieAt, cookie);
  out.Word(at + zolproto::kWaitEntryEventAt, event);
  out.Word(at + zolproto::kWaitEntryArgAt, arg);
}

uint32_t EntryAt(uint32_t n) { return zolproto::kWaitPayloadAt + n * kWaitEntryBytes; }

uint32_t EntriesThatFit(uint32_t offer) { return (offer - zolproto::kTrailerSize) / kWaitEntryBytes; }

// Status, count and size before `n` entries written from the payload's
// start, then the trailer with the process's tag after them; the reply's length.
uint32_t CloseWaitReply(State& s, const Process& p, const Out& out, uint32_t n) {
  uint32_t at = EntryAt(n);
  out.Word(at + zolproto::kTrailerTagAt, p.manager.handle & zolproto::kTrailerTagMask);
  out.Word(at + zolproto::kTrailerMarkAt, zolproto::kTrailerMagic);
  out.Word(at + zolproto::kTrailerSequenceAt, ++s.replySequence);
  at += zolproto::kTrailerSize;
  out.Word(zolproto::kWaitStatusAt, kStatusOk);
  out.Word(zolproto::kWaitCountAt, n);
  out.Word(zolproto::kWaitSizeAt, at - zolproto::kWaitPayloadAt);
  return at;
}

// A wait that ends without entries: its status, no count, no payload.
uint32_t FailWait(const Out& out, uint32_t status) {
  out.Word(zolproto::kWaitStatusAt, status);
  out.Word(zolproto::kWaitCountAt, 0);
  out.Word(zolproto::kWaitSizeAt, 0);
  return zolproto::kWaitReplyHeader;
}

// Writes the process's entries that fit, oldest first, and pops them.
uint32_t FillWait(State& s, Process& p, const Out& out, uint32_t offer) {
  const uint32_t fit = EntriesThatFit(offer);
  uint32_t n = 0;
  while (p.count > 0 && n < fit) {
    const QueuedEntry q = p.queue[p.head];
    p.head = (p.head + 1) % kQueueShare;
    --p.count;
    if (const Registration* r = Claim(s, p, q)) {
      PutEntry(out, EntryAt(n++), r->cookie, q.event, q.arg);
      --p.queued;
      --s.queued;
    }
  }
  return CloseWaitReply(s, p, out, n);
}

Pending* Hold(State& s, Process& p, uint32_t connection, const Out& reply) {
  for (int i = 0; i < kWaitShare; ++i) {
    Pending& w = p.waits[i];
    if (w.live) continue;
    if (++s.nextToken >= 1u << (32 - kWaitBits)) s.nextToken = 1;
    w = Pending{s.nextToken << kWaitBits | uint32_t(SlotOf(s, p) * kWaitShare + i), ++s.waitOrder, connection, reply,
                true};
    ++p.pending;
    ++s.stats.pending;
    return &w;
  }
  return nullptr;
}

Pending* FindWait(State& s, uint32_t token) {
  const uint32_t i = token & ((1u << kWaitBits) - 1);
  if (i >= uint32_t(kMaxPending)) return nullptr;
  Process& p = s.processes[i / kWaitShare];
  Pending& w = p.waits[i % kWaitShare];
  return p.live && w.live && w.token == token ? &w : nullptr;
}

Process& ProcessOfWait(State& s, const Pending& w) {
  return s.processes[(w.token & ((1u << kWaitBits) - 1)) / kWaitShare];
}

void Finished(State& s, Process& p, Pending& w, uint32_t status, uint32_t bytes, Completions& done) {
  w.live = false;
  --p.pending;
  s.stats.bytesOut += bytes;
  --s.stats.pending;
  done.list[done.count++] = Completion{w.token, status, bytes};
}

void EndWait(State& s, Process& p, Pending& w, uint32_t status, Completions& done) {
  uint32_t bytes;
  if (status == kStatusOk) {
    bytes = FillWait(s, p, w.reply, w.reply.size - zolproto::kWaitReplyHeader);
  } else {
    bytes = FailWait(w.reply, status);
  }
  Finished(s, p, w, status, bytes, done);
}

// The process's oldest wait: entries go to the waits of their own process only.
Pending* OldestPending(Process& p) {
  Pending* oldest = nullptr;
  for (Pending& w : p.waits)
    if (w.live && (!oldest || w.order - oldest->order > 0x80000000u)) oldest = &w;
  return oldest;
}

void Deliver(State& s, Process& p, Completions& done) {
  while (p.queued > 0) {
    Pending* w = OldestPending(p);
    if (!w) break;
    EndWait(s, p, *w, kStatusOk, done);
  }
}

void DeliverTouched(State& s, Completions& done) {
  for (int i = 0; i < s.touchedCount; ++i) {
    Process& p = s.processes[s.touched[i]];
    p.touched = false;
    Deliver(s, p, done);
  }
  s.touchedCount = 0;
}

// The process's waits, or those held on one connection of it.
void EndWaitsOf(State& s, Process& p, uint32_t status, Completions& done, uint32_t connection) {
  for (Pending& w : p.waits)
    if (w.live && (connection == 0 || w.connection == connection)) EndWait(s, p, w, status, done);
}

void EndAllWaits(State& s, uint32_t status, Completions& done) {
  for (Process& p : s.processes)
    if (p.live) EndWaitsOf(s, p, status, done);
}

// `only`: the process whose registrations alone hear it (a callback manager
// is one process's), or null for every process.
void QueueEvent(State& s, int16_t subject, uint32_t event, uint32_t arg, Completions& done, Process* only) {
  ForEachListener(s, only, subject, [&](Registration& r) {
    Process& p = s.processes[ProcessSlotOf(r)];
    if (!only || &p == only) Push(s, p, r, event, arg);
  });
  DeliverTouched(s, done);
}

}  // namespace detail
}  // namespace zoldrv
