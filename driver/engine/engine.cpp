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
 *
 * The parts, a file each: state.h (the tables), entities.cpp (entities and
 * their objects), records.cpp, notifications.cpp (registrations, the queue,
 * the waits), serve.cpp (one request); this file is the engine's public face.
 */
#include "state.h"

namespace zoldrv {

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
  Locked locked(hooks_);
  State& s = *state_;
  EndAllWaits(s, kStatusCancelled, locked.done);
  FreeRecords(s, hooks_);
  for (Process& p : s.processes)
    if (p.live) CloseShare(s, p);
  s.population = population;
  Build(s);
  return true;
}

uint32_t Engine::OpenConnection(uint32_t process) {
  if (!state_) return 0;
  Locked locked(hooks_);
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
      OpenShare(s, free);
      p = &free;
      break;
    }
  }
  if (!p || serial >= (1u << (32 - kSlotBits))) return 0;
  s.nextConnection = serial;
  ++p->connections;
  ++s.stats.opens;
  return serial << kSlotBits | SlotOf(s, *p);
}

bool Engine::CloseConnection(uint32_t connection) {
  if (!state_) return false;
  Locked locked(hooks_);
  State& s = *state_;
  ++s.stats.closes;
  Process* p = ProcessOf(s, connection);
  if (p) EndWaitsOf(s, *p, kStatusCancelled, locked.done, connection);
  return p && p->connections > 0 && --p->connections == 0;
}

void Engine::EndProcess(uint32_t process) {
  if (!state_) return;
  Locked locked(hooks_);
  State& s = *state_;
  Process* p = FindProcess(s, process);
  if (!p) return;
  const uint8_t slot = SlotOf(s, *p);
  EndWaitsOf(s, *p, kStatusCancelled, locked.done);
  for (ObjectSlot& o : s.objects) {
    if (!o.live || o.held[slot] == 0) continue;
    s.stats.reclaimedReferences += o.held[slot];
    o.refs -= o.held[slot];
    o.held[slot] = 0;
    if (o.refs == 0) Drop(s, o);
  }
  p->references = 0;
  s.stats.reclaimedReferences += p->manager.refs - p->manager.pinned;
  s.stats.reclaimedRegistrations += p->registrations;
  CloseShare(s, *p);
  p->live = false;
}

bool Engine::CancelWait(uint32_t token) {
  if (!state_) return false;
  Locked locked(hooks_);
  if (Pending* w = FindWait(*state_, token))
    EndWait(*state_, ProcessOfWait(*state_, *w), *w, kStatusCancelled, locked.done);
  return locked.done.count > 0;
}

uint32_t Engine::DeliverBatch(uint32_t connection, uint32_t handle, uint32_t event, uint32_t count) {
  if (!state_) return 0;
  Locked locked(hooks_);
  State& s = *state_;
  Process* p = ProcessOf(s, connection);
  ObjectSlot* o = p ? Lookup(s, p, handle) : nullptr;
  Pending* w = p ? OldestPending(*p) : nullptr;
  const Registration* hearing = w && o ? FirstHearing(s, *p, o->entity) : nullptr;
  if (!w || !hearing) return 0;
  // A held wait means the process has nothing queued, so the batch keeps the order.
  const uint32_t fit = EntriesThatFit(w->reply.size - zolproto::kWaitReplyHeader);
  const uint32_t n = count < fit ? count : fit;
  for (uint32_t i = 0; i < n; ++i) PutEntry(w->reply, EntryAt(i), hearing->cookie, event, i);
  s.stats.eventsQueued += n;
  Finished(s, *p, *w, kStatusOk, CloseWaitReply(s, *p, w->reply, n), locked.done);
  return n;
}

void Engine::StopNotifications() {
  if (!state_) return;
  Locked locked(hooks_);
  for (Process& p : state_->processes) p.started = false;
  EndAllWaits(*state_, kStatusStopped, locked.done);
}

bool Engine::InjectEvent(uint32_t handle, uint32_t code, uint32_t arg) {
  if (!state_) return false;
  Locked locked(hooks_);
  State& s = *state_;
  ObjectSlot* o = Lookup(s, nullptr, handle);
  Process* only = nullptr;  // a callback manager's event is its own process's
  const uint32_t slot = handle - kCallbackManagerHandle;
  if (!o && slot < uint32_t(kMaxProcesses) && s.processes[slot].live) {
    only = &s.processes[slot];
    o = &only->manager;
  }
  if (o) QueueEvent(s, o->entity, code, arg, locked.done, only);
  return o != nullptr;
}

void Engine::Shutdown() {
  if (!state_) return;
  Locked locked(hooks_);
  state_->shutdown = true;
  EndAllWaits(*state_, kStatusCancelled, locked.done);
}

Stats Engine::GetStats() {
  if (!state_) return Stats{};
  Locked locked(hooks_);
  return state_->stats;
}

void Engine::ResetStats() {
  if (!state_) return;
  Locked locked(hooks_);
  uint32_t pending = state_->stats.pending;
  state_->stats = Stats{};
  state_->stats.pending = pending;
}

uint32_t Engine::OutstandingReferences() { return OutstandingReferences(uint32_t(0)); }

uint32_t Engine::OutstandingReferences(uint32_t handle) {
  if (!state_) return 0;
  Locked locked(hooks_);
  uint32_t total = 0;
  for (const Process& p : state_->processes)
    if (p.live && (handle == 0 || p.manager.handle == handle)) total += p.manager.refs - p.manager.pinned;
  for (const ObjectSlot& o : state_->objects)
    if (o.live && (handle == 0 || o.handle == handle)) total += o.refs - o.pinned;
  return total;
}

uint32_t Engine::ReportObjects(ObjectReport* reports, uint32_t max) {
  if (!state_) return 0;
  Locked locked(hooks_);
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
  return n;
}

uint32_t Engine::RegistrationCount() {
  if (!state_) return 0;
  Locked locked(hooks_);
  return state_->registrationCount;
}

uint32_t Engine::QueuedEntries() {
  if (!state_) return 0;
  Locked locked(hooks_);
  return state_->queued;
}

namespace {

ProcessReport ReportOf(const Process& p) {
  return ProcessReport{
      p.key,           p.manager.handle, p.connections,      p.references + p.manager.refs - p.manager.pinned,
      p.registrations, p.pending,        p.queued,           p.dropped,
      p.started,       p.lastReason,     p.lastRejectedCode, p.lastRejectedMethod};
}

}  // namespace

uint32_t Engine::ReportProcesses(ProcessReport* reports, uint32_t max) {
  if (!state_) return 0;
  Locked locked(hooks_);
  uint32_t n = 0;
  for (const Process& p : state_->processes) {
    if (!p.live) continue;
    if (n < max) reports[n] = ReportOf(p);
    ++n;
  }
  return n;
}

bool Engine::ReportProcessOf(uint32_t connection, ProcessReport* report) {
  if (!state_) return false;
  Locked locked(hooks_);
  const Process* p = ProcessOf(*state_, connection);
  if (p) *report = ReportOf(*p);
  return p != nullptr;
}

}  // namespace zoldrv
