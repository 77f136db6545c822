/*
 * Registrations, the queue of entries and the pending waits of each process.
 */
#include "state.h"

namespace zoldrv {
namespace detail {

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
void QueueEvent(State& s, int16_t subject, uint32_t event, uint32_t arg, Completions& done, int only) {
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

}  // namespace detail
}  // namespace zoldrv
