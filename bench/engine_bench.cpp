// The reference engine's own costs against the fill of its tables: each row
// runs once with 10 entries in the table it walks and once with the table as
// full as the engine lets clients make it (every process slot taken, each
// registering until refused; every entity of the largest population holding
// an object). The ratio full/10 is the one to watch: 1.0 is flat.
//
//   lookup      a message to one registration (0xDB/0): the id looked up
//   unregister  a registration and its unregistration, with the queue full of
//               other registrations' entries
//   event       a wait held, then an event on a plug-in one registration hears,
//               the others registered on other objects
//   object      an object made (GetPluginByValue) and dropped (Release)
//
// The engine alone, on the benchmark thread: no device, no library.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <memory>
#include <vector>

#include "engine/engine.h"
#include "requests.h"
#include "support/report.h"

namespace zolbench {

namespace {

using zoldrv::Engine;
using zoldrv::ServeResult;
using zoltest::Args;
using zoltest::Build;
using zoltest::Bytes;

constexpr int64_t kFew = 10;
constexpr int64_t kFull = -1;  // the argument that stands for "as full as it goes"
constexpr uint32_t kOffer = 12 + 16 * 64;

zoldrv::Hooks Hooks() {
  zoldrv::Hooks h{};
  h.alloc = [](void*, size_t n) { return malloc(n); };
  h.free = [](void*, void* p) { free(p); };
  h.lock = [](void*) {};
  h.unlock = [](void*) {};
  h.completed = [](void*, uint32_t, uint32_t, uint32_t) {};
  return h;
}

// Every plug-in the engine allows, each with every port: the most objects.
zoldrv::Population Largest() {
  zoldrv::Population p = zoldrv::DefaultPopulation();
  p.engines = zoldrv::kMaxEngines;
  p.pluginCount = zoldrv::kMaxPlugins;
  for (int i = 0; i < zoldrv::kMaxPlugins; ++i) {
    zoldrv::PluginSpec& s = p.plugins[i];
    s = p.plugins[i % 4];
    s.classId[15] = uint8_t(i + 1);
    s.inputs = zoldrv::kMaxPortsPerPlugin / 2;
    s.outputs = zoldrv::kMaxPortsPerPlugin / 2;
    s.engine = uint8_t(i % zoldrv::kMaxEngines);
    s.childCount = 0;
  }
  return p;
}

// One engine with client processes; requests served with buffers that stay
// allocated, as a dispatcher's would.
class Rig {
 public:
  Rig() : engine_(Hooks()) { engine_.Configure(Largest()); }

  struct Client {
    uint32_t connection = 0;
    uint32_t manager = 0;
  };

  // A new process; connection 0 when the engine refuses it.
  Client Open(uint32_t key) {
    Client c{engine_.OpenConnection(key), 0};
    if (c.connection) c.manager = Serve(c, zoltest::CallbackManagerQuery()).value;
    if (c.connection) Serve(c, Build(0x07, 5, c.manager));
    return c;
  }

  struct Answer {
    uint32_t status, value;
    ServeResult::Kind kind;
  };
  Answer Serve(const Client& c, const Bytes& request) {
    out_.assign(zoltest::ReplySizeOf(request), 0);
    ServeResult r = engine_.Serve(c.connection, zolproto::kControlCode, request.data(), uint32_t(request.size()),
                                  out_.data(), uint32_t(out_.size()));
    return {zoltest::Get32(out_, 0), zoltest::Get32(out_, 4), r.kind};
  }
  // A wait whose reply buffer outlives the call.
  ServeResult Wait(const Client& c) {
    wait_ = Build(0x07, 3, c.manager, {{{"offer", kOffer}}});
    waitReply_.assign(kOffer + 12, 0);
    return engine_.Serve(c.connection, zolproto::kControlCode, wait_.data(), uint32_t(wait_.size()), waitReply_.data(),
                         uint32_t(waitReply_.size()));
  }

  uint32_t Manager(const Client& c) { return Serve(c, Build(0xC0, 4, 0)).status; }
  uint32_t Plugin(const Client& c, uint32_t n) { return Serve(c, Build(0xCB, 1, Manager(c), {{{"plugin", n}}})).value; }
  // Registers on `object` through IPlugin; the id, 0 when refused.
  uint32_t Register(const Client& c, uint32_t object, uint32_t cookie) {
    Answer a =
        Serve(c, zoltest::RegisterRequest(c.manager, object, zolproto::IidOfKind(zolproto::kKindPlugin), cookie));
    return a.status == 0 ? a.value : 0;
  }

  Engine& engine() { return engine_; }

 private:
  Engine engine_;
  Bytes out_, wait_, waitReply_;
};

// `n` registrations (kFull: until refused) on objects other than plug-in 0,
// spread over as many processes as the engine takes once one process is full.
// The first process is `mine`.
struct Filled {
  std::vector<Rig::Client> clients;
  std::vector<uint32_t> ids;  // of the first client
};

Filled Fill(Rig& rig, int64_t n, uint32_t otherObject) {
  Filled f;
  f.clients.push_back(rig.Open(1));
  int64_t made = 0;
  for (uint32_t key = 2; n == kFull || made < n; ++key) {
    const Rig::Client& c = f.clients.back();
    uint32_t id = rig.Register(c, otherObject, uint32_t(made + 1));
    if (id) {
      ++made;
      if (f.clients.size() == 1) f.ids.push_back(id);
      continue;
    }
    Rig::Client next = rig.Open(key);
    if (!next.connection) break;  // every process slot taken
    f.clients.push_back(next);
  }
  return f;
}

// Each process's queue as full as it goes, with entries of its own registrations.
void FillQueues(Rig& rig, uint32_t object) {
  for (;;) {
    zoldrv::Stats before = rig.engine().GetStats();
    rig.engine().InjectEvent(object, zoldrv::kEventInjected, 0);
    zoldrv::Stats after = rig.engine().GetStats();
    if (after.eventsQueued == before.eventsQueued) break;
  }
}

void Lookup(benchmark::State& state) {
  Rig rig;
  Rig::Client probe = rig.Open(1000);
  const uint32_t other = rig.Plugin(probe, 1);
  Filled f = Fill(rig, state.range(0), other);
  FillQueues(rig, other);  // so the message's entry is only counted as dropped
  const Rig::Client& c = f.clients.front();
  const Bytes message = Build(0xDB, 0, c.manager, {{{"registration", f.ids.back()}, {"value", 7}}});
  for (auto _ : state)
    if (rig.Serve(c, message).status != 0) state.SkipWithError("the message was refused");
  state.counters["registrations"] = double(rig.engine().RegistrationCount());
}

void Unregister(benchmark::State& state) {
  Rig rig;
  Rig::Client probe = rig.Open(1000);
  const uint32_t other = rig.Plugin(probe, 1), mine = rig.Plugin(probe, 2);
  Filled f = Fill(rig, state.range(0) == kFull ? kFull : state.range(0) - 1, other);
  FillQueues(rig, other);
  Rig::Client c = f.clients.front();
  // The full table leaves no room for the one this row takes: give one back.
  if (state.range(0) == kFull) rig.Serve(c, Build(0x07, 1, c.manager, {{{"registration", f.ids.back()}}}));
  for (auto _ : state) {
    uint32_t id = rig.Register(c, mine, 0x77);
    if (!id || rig.Serve(c, Build(0x07, 1, c.manager, {{{"registration", id}}})).status != 0)
      state.SkipWithError("register or unregister failed");
  }
  state.counters["registrations"] = double(rig.engine().RegistrationCount());
  state.counters["queued"] = double(rig.engine().QueuedEntries());
}

void Event(benchmark::State& state) {
  Rig rig;
  Rig::Client probe = rig.Open(1000);
  const uint32_t other = rig.Plugin(probe, 1), mine = rig.Plugin(probe, 2);
  Filled f = Fill(rig, state.range(0) == kFull ? kFull : state.range(0) - 1, other);
  Rig::Client c = f.clients.front();
  if (state.range(0) == kFull) rig.Serve(c, Build(0x07, 1, c.manager, {{{"registration", f.ids.back()}}}));
  if (!rig.Register(c, mine, 0x77)) state.SkipWithError("no room for the listening registration");
  for (auto _ : state) {
    if (rig.Wait(c).kind != ServeResult::kPending) state.SkipWithError("the wait was not held");
    rig.engine().InjectEvent(mine, zoldrv::kEventInjected, 1);
  }
  state.counters["registrations"] = double(rig.engine().RegistrationCount());
}

// Objects: every entity but the one made and dropped holds one (kFull), or 10.
void Object(benchmark::State& state) {
  Rig rig;
  Rig::Client c = rig.Open(1);
  const uint32_t manager = rig.Manager(c);
  const int64_t want = state.range(0) == kFull ? 1 << 30 : state.range(0);
  int64_t held = 1;  // the manager
  for (uint32_t engine = 0; engine < uint32_t(zoldrv::kMaxEngines) && held < want; ++engine, ++held)
    rig.Serve(c, Build(0xCB, 0, manager, {{{"engine", engine}}}));
  for (uint32_t p = 1; p < uint32_t(zoldrv::kMaxPlugins) && held < want; ++p) {
    const uint32_t plugin = rig.Plugin(c, p);
    ++held;
    for (uint32_t port = 0; port < uint32_t(zoldrv::kMaxPortsPerPlugin / 2) && held < want; ++port, held += 2) {
      rig.Serve(c, Build(0xC5, 10, plugin, {{{"index", port}}}));
      rig.Serve(c, Build(0xC5, 11, plugin, {{{"index", port}}}));
    }
  }
  const Bytes get = Build(0xCB, 1, manager, {{{"plugin", 0}}});
  for (auto _ : state) {
    const uint32_t plugin = rig.Serve(c, get).value;
    if (!plugin || rig.Serve(c, Build(0xC3, 2, plugin, {{{"kind", zolproto::kKindPlugin}}})).status != 0)
      state.SkipWithError("the object was not made and dropped");
  }
  state.counters["objects"] = double(rig.engine().ReportObjects(nullptr, 0));
}

struct Op {
  const char* name;
  void (*run)(benchmark::State&);
};
constexpr Op kOps[] = {{"lookup", Lookup}, {"unregister", Unregister}, {"event", Event}, {"object", Object}};

std::string RowName(const Op& op) { return std::string("Engine/") + op.name; }

void Summarize(const Results& r) {
  Line("the engine's costs with 10 entries and with its tables full, ns per request:");
  std::string ratios;
  for (const Op& op : kOps) {
    const std::string few = RowName(op) + "/10", full = RowName(op) + "/-1";
    const double a = r.Best(few), b = r.Best(full);
    Line("  %-11s 10: %8.1f  full: %8.1f  full/10 %s  (%g entries)", op.name, a * 1e9, b * 1e9, Ratio(b, a).c_str(),
         r.Counter(full, op.run == Object ? "objects" : "registrations"));
    ratios += std::string(ratios.empty() ? "" : ", ") + "engine " + op.name + " full/10 " + Ratio(b, a);
  }
  Ratios(ratios);
}

}  // namespace

}  // namespace zolbench

int main(int argc, char** argv) {
  using namespace zolbench;
  for (const Op& op : kOps)
    Row(benchmark::RegisterBenchmark(RowName(op).c_str(), op.run))->Arg(kFew)->Arg(kFull)->Unit(benchmark::kNanosecond);
  return Main(argc, argv, Summarize);
}
