// Many clients at once, each a thread with its own seeded mix of what an
// application does with the library: managers made and let go, plug-ins,
// ports and engines taken from them and from one another, interfaces
// queried, references added and dropped, sinks advised, unadvised and left
// for the last Release to withdraw, engines started and stopped, lists
// taken, while events are injected behind the worker's back.
//
// The reference driver keeps the books. Every so often all clients let go
// of everything at once: the driver must then look as it did right after the
// library was loaded (and every engine must be stopped), and when the clients
// start again from nothing the callback manager's worker stops and starts
// under their feet. After FreeLibrary the driver must hold nothing at all.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <sstream>

#include "harness.h"

namespace zolstress {
namespace {

enum class Kind : uint8_t {
  kManager,
  kManager2,
  kPlugin,
  kPlugin2,
  kContainer,
  kContainer2,
  kParameterSet,
  kPort,
  kPort2,
  kEngine,
};

const char* KindName(Kind k) {
  static const char* const names[] = {
      "IPluginManager",    "IPluginManager2",     "IPlugin",     "IPlugin2",     "IPluginContainer",
      "IPluginContainer2", "IPluginParameterSet", "IPluginPort", "IPluginPort2", "IPluginEngine"};
  return names[int(k)];
}

const IID& IidOf(Kind k) {
  static const IID* const iids[] = {
      &IID_IPluginManager,    &IID_IPluginManager2,     &IID_IPlugin,     &IID_IPlugin2,     &IID_IPluginContainer,
      &IID_IPluginContainer2, &IID_IPluginParameterSet, &IID_IPluginPort, &IID_IPluginPort2, &IID_IPluginEngine};
  return *iids[int(k)];
}

bool IsManager(Kind k) { return k == Kind::kManager || k == Kind::kManager2; }
bool IsContainer(Kind k) { return k == Kind::kContainer || k == Kind::kContainer2; }
bool IsPluginLike(Kind k) { return k == Kind::kPlugin || k == Kind::kPlugin2 || IsContainer(k); }
bool IsPort(Kind k) { return k == Kind::kPort || k == Kind::kPort2; }

// ---- The population ----

struct PortModel {
  int plugin;
  int number;  // within its plug-in, inputs first
};

struct Model {
  zoldrv::Population population{};
  std::vector<PortModel> ports;  // every port, by a number of the test's own

  int plugins() const { return population.pluginCount; }
  int engines() const { return population.engines; }
  const zoldrv::PluginSpec& plugin(int n) const { return population.plugins[n]; }

  // The interfaces of plug-in n (what its QueryInterface must answer).
  std::vector<Kind> PluginKinds(int n) const {
    std::vector<Kind> kinds{Kind::kPlugin, Kind::kPlugin2};
    if (plugin(n).childCount) {
      kinds.push_back(Kind::kContainer);
      kinds.push_back(Kind::kContainer2);
    }
    if (plugin(n).parameters) kinds.push_back(Kind::kParameterSet);
    return kinds;
  }
};

zoldrv::PluginSpec MakePlugin(const char* name, int number, const char* category, int inputs, int outputs,
                              int parameters, int engine, std::initializer_list<int> children = {}) {
  zoldrv::PluginSpec p{};
  snprintf(p.name, sizeof p.name, "%s", name);
  const uint8_t classId[16] = {0x00, 0x4C, 0x4F, 0x5A, 0, 0, 0x00, 0x40, 0x80, 0, 0, 0, 0, 0, 0, uint8_t(number + 1)};
  memcpy(p.classId, classId, sizeof classId);
  memcpy(p.category, category, 4);
  p.inputs = uint8_t(inputs);
  p.outputs = uint8_t(outputs);
  p.parameters = uint8_t(parameters);
  p.engine = uint8_t(engine);
  for (int child : children) p.children[p.childCount++] = uint8_t(child);
  return p;
}

// Eight plug-ins on three engines, two of them racks (one with parameters
// of its own), 27 ports.
Model MakeModel() {
  Model m;
  zoldrv::Population& p = m.population;
  p.hasManager = true;
  p.engines = 3;
  const zoldrv::PluginSpec plugins[] = {
      MakePlugin("Tone Generator", 0, "SYNT", 0, 2, 4, 0),
      MakePlugin("Filter", 1, "FILT", 2, 2, 3, 0),
      MakePlugin("Mixer Rack", 2, "RACK", 2, 2, 0, 1, {0, 1}),
      MakePlugin("Level Meter", 3, "ANLZ", 1, 0, 1, 1),
      MakePlugin("Delay", 4, "FILT", 2, 2, 2, 2),
      MakePlugin("Compressor", 5, "DYNA", 2, 2, 5, 2),
      MakePlugin("Effects Rack", 6, "RACK", 2, 2, 1, 2, {4, 5, 3}),
      MakePlugin("Sampler", 7, "SYNT", 0, 4, 8, 0),
  };
  for (const zoldrv::PluginSpec& plugin : plugins) p.plugins[p.pluginCount++] = plugin;
  for (int n = 0; n < p.pluginCount; ++n)
    for (int k = 0; k < p.plugins[n].inputs + p.plugins[n].outputs; ++k) m.ports.push_back({n, k});
  return m;
}

// ---- Shared state ----

constexpr unsigned kPoolSlots = 16;
constexpr unsigned kMonitor = 1;  // watchdog participant numbers: 0 is the test's own thread
constexpr unsigned kFirstClient = 2;
constexpr size_t kMaxHeld = 24;     // proxies one client holds at most
constexpr size_t kMaxAdvises = 6;   // advises one client holds at most
constexpr size_t kMaxOrphans = 48;  // advises left to last Releases, beyond which clients unadvise
constexpr auto kEpoch = std::chrono::milliseconds(100);
constexpr unsigned kBurst = 3;  // light rounds from nothing after each barrier

// References published for any client to take (with a reference of its own).
struct PoolSlot {
  std::mutex lock;
  IUnknown* proxy = nullptr;
  Kind kind = Kind::kManager;
  int object = 0;
};

// Clients arrive with nothing held; the test's thread looks at the driver
// while they wait, then lets them all go on at once.
class Barrier {
 public:
  explicit Barrier(unsigned parties) : parties_(parties) {}

  void Request() { requested_.store(true); }
  bool requested() const { return requested_.load(); }

  void Arrive() {
    std::unique_lock<std::mutex> guard(lock_);
    uint64_t generation = generation_;
    ++arrived_;
    changed_.notify_all();
    changed_.wait(guard, [&] { return generation_ != generation; });
  }
  void AwaitAll() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return arrived_ == parties_; });
  }
  void Resume() {
    std::lock_guard<std::mutex> guard(lock_);
    requested_.store(false);
    arrived_ = 0;
    ++generation_;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  const unsigned parties_;
  unsigned arrived_ = 0;
  uint64_t generation_ = 0;
  std::atomic<bool> requested_{false};
};

struct Rig {
  Settings settings = Settings::FromEnvironment();
  Model model = MakeModel();
  zoldrv::HostDriver driver;
  Library library;
  Findings findings;
  Quarantine quarantine;
  Orphans orphans;
  PoolSlot pool[kPoolSlots];
  std::atomic<uint32_t> nextValue{0x51000000};
  std::atomic<bool> stopping{false};
  std::atomic<bool> monitorStop{false};
  std::atomic<uint64_t> operations{0};

  DriverView baseline;  // right after load
  std::string lastIdle;
  uint32_t lastRejected = 0;
  bool reportedLiveObjects = false;
  std::vector<bool> stuck;  // engines already reported as left started

  std::unique_ptr<Watchdog> watchdog;  // last: goes first, while the rest is still there

  // Every Release of the clients goes through here: the one answering 0
  // ended the advises left on that proxy.
  ULONG Release(IUnknown* proxy) {
    uint64_t mark = orphans.Mark();
    ULONG n = proxy->Release();
    if (n == 0) orphans.ProxyGone(proxy, mark, quarantine);
    return n;
  }

  void ClearPool() {
    for (PoolSlot& slot : pool) {
      IUnknown* proxy;
      {
        std::lock_guard<std::mutex> guard(slot.lock);
        proxy = slot.proxy;
        slot.proxy = nullptr;
      }
      if (proxy) Release(proxy);
    }
  }

  std::string Differences(const DriverView& now) const {
    std::ostringstream out;
    if (now.registrations != baseline.registrations) out << now.registrations << " registration(s) left; ";
    if (now.pending != 0) out << now.pending << " wait(s) pending; ";
    if (now.connections != baseline.connections)
      out << now.connections << " connection(s) open, " << baseline.connections << " after load; ";
    std::vector<zoldrv::ObjectReport> extra;
    for (const zoldrv::ObjectReport& o : now.objects) {
      bool known = false;
      for (const zoldrv::ObjectReport& b : baseline.objects)
        known |= b.handle == o.handle && b.references == o.references;
      if (!known) extra.push_back(o);
    }
    if (!extra.empty()) {
      DriverView v;
      v.objects = extra;
      out << "objects unlike after load:\n" << v.ObjectList();
    }
    return out.str();
  }

  // Every client holds nothing: the driver must look as after load, the
  // library must be ready to unload, and every engine must be stopped.
  void CheckIdle(const std::string& when) {
    DriverView now = DriverView::Of(driver);
    std::string differences = Differences(now);
    if (differences != lastIdle && !differences.empty()) {
      findings.idle++;
      findings.Note("idle", when + ": " + differences);
    }
    lastIdle = differences;
    if (now.rejected != lastRejected) {
      zoldrv::Stats stats = driver.GetStats();
      findings.Note("refused", when + ": " + std::to_string(now.rejected - lastRejected) + " more refused, the last " +
                                   Hex(stats.lastRejectedCode) + "/" + std::to_string(stats.lastRejectedMethod) + " (" +
                                   zolproto::ReasonName(stats.lastReason) + ")");
      lastRejected = now.rejected;
    }
    if (library.CanUnloadNow() != S_OK && !reportedLiveObjects) {
      reportedLiveObjects = true;
      findings.idle++;
      findings.Note("idle", when + ": DllCanUnloadNow answers S_FALSE with no proxy held");
    }
    CheckEngines(when);
  }

  // Start answers S_FALSE when the engine was running: the proxy that
  // started it went without stopping it.
  void CheckEngines(const std::string& when) {
    stuck.resize(size_t(model.engines()));
    void* out = nullptr;
    HRESULT hr = library.CreateManager(IID_IPluginManager, &out);
    if (FAILED(hr) || !out) {
      findings.Failed("CreateInstance (engine check)", hr);
      return;
    }
    auto* manager = static_cast<IPluginManager*>(out);
    for (int e = 0; e < model.engines(); ++e) {
      ManagerBlock block{};
      IPluginEngine* engine = nullptr;
      hr = manager->GetEngineBlock(uint32_t(e), &block, &engine);
      if (FAILED(hr) || !engine) {
        findings.Failed("IPluginManager.GetEngineBlock (engine check)", hr);
        if (engine) engine->Release();
        continue;
      }
      hr = engine->Start();
      if (hr == S_FALSE && !stuck[e]) {
        stuck[e] = true;
        findings.idle++;
        findings.Note("idle",
                      when + ": engine " + std::to_string(e) + " is still started though no proxy of it is left");
      } else if (hr == S_OK) {
        stuck[e] = false;
        if (FAILED(hr = engine->Stop())) findings.Failed("IPluginEngine.Stop (engine check)", hr);
      } else if (FAILED(hr)) {
        findings.Failed("IPluginEngine.Start (engine check)", hr);
      }
      engine->Release();
    }
    manager->Release();
  }

  // Samples how many waits the driver holds (one worker waits at a time)
  // and, when asked to, injects events on live objects while the worker
  // dispatches.
  void Monitor(bool inject) {
    std::mt19937 rng(uint32_t(settings.seed ^ 0x9E3779B9u));
    std::vector<uint32_t> handles;
    for (unsigned tick = 0; !monitorStop.load(); ++tick) {
      watchdog->Step(kMonitor, "sampling the driver", tick);
      uint32_t pending = driver.GetStats().pending;
      uint32_t seen = findings.maxPending.load();
      while (pending > seen && !findings.maxPending.compare_exchange_weak(seen, pending)) {
      }
      if (inject) {
        if (tick % 16 == 0) {
          handles.clear();
          for (const zoldrv::ObjectReport& o : driver.Objects()) handles.push_back(o.handle);
        }
        if (!handles.empty()) driver.InjectEvent(handles[rng() % handles.size()], zoldrv::kEventInjected, rng() | 1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    watchdog->Leave(kMonitor);
  }

  void Dump() {
    fprintf(stderr,
            "findings so far: %llu notification(s), %llu late, %llu on a client thread, %llu misrouted, "
            "%llu identity, %llu idle, %llu failed call(s), at most %u wait(s) pending\n%s%s%s",
            (unsigned long long)findings.notes.load(), (unsigned long long)findings.late.load(),
            (unsigned long long)findings.wrongThread.load(), (unsigned long long)findings.misrouted.load(),
            (unsigned long long)findings.identity.load(), (unsigned long long)findings.idle.load(),
            (unsigned long long)findings.FailureCount(), findings.maxPending.load(), findings.Lines("idle").c_str(),
            findings.Lines("late").c_str(), findings.FailureReport().c_str());
    DriverView v = DriverView::Of(driver);
    fprintf(stderr, "driver: %s\n%s", v.Summary().c_str(), v.ObjectList().c_str());
  }
};

// ---- A client ----

class Client {
 public:
  Client(Rig& rig, unsigned index)
      : rig_(rig), who_(kFirstClient + index), rng_(rig.settings.seed + 0x100000001ull * (index + 1)) {
    // Ports are shared out among the clients, so that each has proxies
    // no other thread touches (more clients than ports share them).
    const size_t ports = rig.model.ports.size();
    const size_t clients = rig.settings.threads;
    for (size_t g = 0; g < ports; ++g)
      if (clients <= ports ? g % clients == index % clients : g == index % ports) myPorts_.push_back(int(g));
  }

  uint64_t operations() const { return operations_; }

  // One operation of the mix, by weight.
  void Op() {
    struct Row {
      const char* name;
      unsigned weight;
      void (Client::*run)();
    };
    static const Row rows[] = {
        {"new manager", 4, &Client::NewManager},
        {"get plug-in", 12, &Client::GetPlugin},
        {"query interface", 10, &Client::Query},
        {"get port", 8, &Client::GetPort},
        {"walk from a port", 5, &Client::WalkPort},
        {"get engine", 6, &Client::GetEngine},
        {"start or stop", 10, &Client::StartStop},
        {"start and let go", 2, &Client::StartAndLetGo},
        {"advise", 9, &Client::Advise},
        {"unadvise", 7, &Client::Unadvise},
        {"release", 13, &Client::ReleaseOne},
        {"add reference", 4, &Client::AddReference},
        {"publish", 3, &Client::Publish},
        {"take shared", 6, &Client::TakeShared},
        {"clear shared", 2, &Client::ClearShared},
        {"list plug-ins", 3, &Client::List},
        {"exchange", 6, &Client::Exchange},
        {"object value", 3, &Client::ObjectValue},
        {"connect ports", 3, &Client::Connect},
        {"child of a rack", 3, &Client::Child},
    };
    static const unsigned total = [] {
      unsigned t = 0;
      for (const Row& r : rows) t += r.weight;
      return t;
    }();
    ++operations_;
    if (held_.size() >= kMaxHeld) {
      Step("release (at the bound)");
      ReleaseOne();
      return;
    }
    unsigned pick = Random(total);
    for (const Row& r : rows) {
      if (pick < r.weight) {
        Step(r.name);
        (this->*r.run)();
        return;
      }
      pick -= r.weight;
    }
  }

  // From nothing back to nothing: a manager, a plug-in, maybe an advise and
  // a started engine, then everything let go. Run by many clients at once
  // this stops and starts the callback manager's worker.
  void Light() {
    Step("light round");
    ++operations_;
    NewManager();
    GetPluginNumber(Random(rig_.model.plugins()));
    if (Coin()) Advise();
    if (Coin()) {
      GetEngine();
      StartStop();
    }
    if (Coin()) Unadvise();
    ReleaseAll();
  }

  // A sink on a plug-in, an event injected on that plug-in, and the wait
  // until it arrives. Held, the plug-in keeps the worker running, so the
  // notification must come; should it not, the watchdog names this wait.
  void Probe(uint32_t token) {
    Step("probe: taking a plug-in", token);
    ++operations_;
    NewManager();
    const int n = Random(rig_.model.plugins());
    const int i = GetPluginNumber(n);
    if (i < 0) {
      ReleaseAll();
      return;
    }
    Step("probe: advising", token);
    auto* sink = new Sink(rig_.findings, NextValue());
    sink->Expect(token);
    uint32_t cookie = 0;
    HRESULT hr = AdviseOn(held_[size_t(i)], sink, &cookie);
    if (FAILED(hr) || !cookie) {
      rig_.findings.Failed("AdviseSink (probe)", hr);
      Abandon(size_t(i), sink, cookie);
      ReleaseAll();
      return;
    }
    held_[size_t(i)].advises.push_back({sink, cookie});
    uint32_t handle = 0;
    for (const zoldrv::ObjectReport& o : rig_.driver.Objects())
      if (o.type == zoldrv::EntityType::kPlugin && o.number == n) handle = o.handle;
    if (!handle) {
      rig_.findings.Failed("probe: the held plug-in has no driver object", E_FAIL);
      ReleaseAll();
      return;
    }
    Step("probe: waiting for the injected notification", token);
    uint32_t dropped = rig_.driver.GetStats().eventsDropped;
    rig_.driver.InjectEvent(handle, zoldrv::kEventInjected, token);
    while (!sink->Seen()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // A full queue drops entries; that is the driver's doing, so try again.
      uint32_t now = rig_.driver.GetStats().eventsDropped;
      if (now != dropped) {
        dropped = now;
        rig_.driver.InjectEvent(handle, zoldrv::kEventInjected, token);
      }
    }
    if (Coin()) Unadvise();
    ReleaseAll();
  }

  // The shared manager of an epoch, for any client to take.
  void PublishManager() {
    Step("publishing a manager");
    NewManager();
    for (size_t i = held_.size(); i-- > 0;)
      if (IsManager(held_[i].kind)) {
        Publish(i, rig_.pool[0]);
        return;
      }
  }

  void ReleaseAll() {
    Step("releasing everything");
    std::shuffle(held_.begin(), held_.end(), rng_);
    while (!held_.empty()) LetGo(held_.size() - 1);
  }

  void Step(const char* what, uint64_t detail = 0) { rig_.watchdog->Step(who_, what, detail); }
  void Wait(const char* what, uint64_t detail = 0) { rig_.watchdog->Wait(who_, what, detail); }

 private:
  struct AdviseRecord {
    Sink* sink;
    uint32_t cookie;
  };
  struct Held {
    IUnknown* proxy;
    Kind kind;
    int object;  // plug-in, engine or port number (0 for the manager)
    std::vector<AdviseRecord> advises;
  };

  template <class I>
  static I* As(const Held& h) {
    return reinterpret_cast<I*>(h.proxy);
  }

  unsigned Random(size_t n) { return n ? unsigned(rng_() % n) : 0; }
  bool Coin() { return rng_() & 1; }
  uint32_t NextValue() { return rig_.nextValue.fetch_add(1); }

  template <class Pred>
  int PickIndex(Pred pred) {
    std::vector<int> fits;
    for (size_t i = 0; i < held_.size(); ++i)
      if (pred(held_[i])) fits.push_back(int(i));
    return fits.empty() ? -1 : fits[Random(fits.size())];
  }
  int PickAny() { return held_.empty() ? -1 : int(Random(held_.size())); }

  void Check(const char* operation, HRESULT hr) {
    if (FAILED(hr)) rig_.findings.Failed(operation, hr);
  }

  // Takes the reference an operation handed out; answers its place, or -1.
  // A proxy for an object and interface this client holds already must be
  // the very same pointer.
  int Acquire(const char* operation, HRESULT hr, void* out, Kind kind, int object) {
    if (FAILED(hr))
      rig_.findings.Failed(operation, hr);
    else if (!out)
      rig_.findings.Failed(std::string(operation) + " (success without a pointer)", hr);
    if (!out) return -1;
    auto* proxy = static_cast<IUnknown*>(out);
    for (const Held& h : held_)
      if (h.kind == kind && h.object == object && h.proxy != proxy) {
        rig_.findings.identity++;
        std::ostringstream line;
        line << operation << ": " << KindName(kind) << " of object " << object << " came back as " << out
             << " while this client holds " << h.proxy;
        rig_.findings.Note("identity", line.str());
        break;
      }
    held_.push_back({proxy, kind, object, {}});
    return int(held_.size() - 1);
  }

  // Lets go of one reference. Advises left on it end with the proxy's last
  // Release, whoever makes it; past a bound they are withdrawn here first.
  void LetGo(size_t i) {
    Held h = std::move(held_[i]);
    held_.erase(held_.begin() + long(i));
    for (const AdviseRecord& a : h.advises) {
      if (rig_.orphans.size() < kMaxOrphans) {
        rig_.orphans.Add(h.proxy, a.sink);
        continue;
      }
      HRESULT hr = UnadviseOn(h, a.cookie);
      if (SUCCEEDED(hr)) {
        rig_.quarantine.Put(a.sink);
      } else {
        rig_.findings.Failed("UnadviseSink", hr);
        rig_.orphans.Add(h.proxy, a.sink);
      }
    }
    rig_.Release(h.proxy);
  }

  // A sink whose advise failed: left to the proxy's end, or withdrawn
  // later when a cookie came back anyway.
  void Abandon(size_t i, Sink* sink, uint32_t cookie) {
    if (cookie)
      held_[i].advises.push_back({sink, cookie});
    else
      rig_.orphans.Add(held_[i].proxy, sink);
  }

  HRESULT AdviseOn(const Held& h, Sink* sink, uint32_t* cookie) {
    switch (h.kind) {
      case Kind::kManager:
      case Kind::kManager2:
        return As<IPluginManager>(h)->AdviseSink(sink, sink->value(), cookie);
      case Kind::kPlugin:
      case Kind::kPlugin2:
        return As<IPlugin>(h)->AdviseSink(sink, sink->value(), cookie);
      case Kind::kContainer:
      case Kind::kContainer2:
        return As<IPluginContainer>(h)->AdviseSink(sink, sink->value(), cookie);
      case Kind::kParameterSet:
        return As<IPluginParameterSet>(h)->AdviseSink(sink, sink->value(), cookie);
      case Kind::kPort:
      case Kind::kPort2:
        return As<IPluginPort>(h)->AdviseSink(sink, sink->value(), cookie);
      case Kind::kEngine:
        break;
    }
    return E_NOTIMPL;
  }

  HRESULT UnadviseOn(const Held& h, uint32_t cookie) {
    switch (h.kind) {
      case Kind::kManager:
      case Kind::kManager2:
        return As<IPluginManager>(h)->UnadviseSink(cookie);
      case Kind::kPlugin:
      case Kind::kPlugin2:
        return As<IPlugin>(h)->UnadviseSink(cookie);
      case Kind::kContainer:
      case Kind::kContainer2:
        return As<IPluginContainer>(h)->UnadviseSink(cookie);
      case Kind::kParameterSet:
        return As<IPluginParameterSet>(h)->UnadviseSink(cookie);
      case Kind::kPort:
      case Kind::kPort2:
        return As<IPluginPort>(h)->UnadviseSink(cookie);
      case Kind::kEngine:
        break;
    }
    return E_NOTIMPL;
  }

  HRESULT GetEngineOf(const Held& h, IPluginEngine** engine) {
    return IsContainer(h.kind) ? As<IPluginContainer>(h)->GetEngine(engine) : As<IPlugin>(h)->GetEngine(engine);
  }

  // ---- The operations ----

  void NewManager() {
    if (std::count_if(held_.begin(), held_.end(), [](const Held& h) { return IsManager(h.kind); }) >= 3) {
      LetGo(size_t(PickIndex([](const Held& h) { return IsManager(h.kind); })));
      return;
    }
    const Kind kind = Coin() ? Kind::kManager : Kind::kManager2;
    void* out = nullptr;
    HRESULT hr = rig_.library.CreateManager(IidOf(kind), &out);
    Acquire("CreateInstance", hr, out, kind, 0);
  }

  // From one of the managers this client holds (its own or a shared one).
  int GetPluginNumber(int n) {
    int m = PickIndex([](const Held& h) { return IsManager(h.kind); });
    if (m < 0) {
      NewManager();
      m = PickIndex([](const Held& h) { return IsManager(h.kind); });
      if (m < 0) return -1;
    }
    IPlugin* plugin = nullptr;
    HRESULT hr = As<IPluginManager>(held_[size_t(m)])->GetPluginByValue(uint32_t(n), &plugin);
    return Acquire("IPluginManager.GetPluginByValue", hr, plugin, Kind::kPlugin, n);
  }

  void GetPlugin() { GetPluginNumber(Random(rig_.model.plugins())); }

  void Query() {
    int i = PickAny();
    if (i < 0) return GetPlugin();
    const Held& h = held_[size_t(i)];
    std::vector<Kind> to;
    if (IsManager(h.kind))
      to = {Kind::kManager, Kind::kManager2};
    else if (IsPort(h.kind))
      to = {Kind::kPort, Kind::kPort2};
    else if (h.kind == Kind::kEngine)
      to = {Kind::kEngine};
    else
      to = rig_.model.PluginKinds(h.object);
    const Kind kind = to[Random(to.size())];
    const int object = h.object;
    void* out = nullptr;
    HRESULT hr = h.proxy->QueryInterface(IidOf(kind), &out);
    Acquire("QueryInterface", hr, out, kind, object);
  }

  void GetPort() {
    if (myPorts_.empty()) return;
    const int g = myPorts_[Random(myPorts_.size())];
    const PortModel port = rig_.model.ports[size_t(g)];
    int i = PickIndex([&](const Held& h) { return IsPluginLike(h.kind) && h.object == port.plugin; });
    if (i < 0) {
      GetPluginNumber(port.plugin);
      return;
    }
    const Held& h = held_[size_t(i)];
    const int inputs = rig_.model.plugin(port.plugin).inputs;
    IPluginPort* out = nullptr;
    HRESULT hr;
    if (port.number < inputs)
      hr = IsContainer(h.kind) ? As<IPluginContainer>(h)->GetPortA(uint32_t(port.number), &out)
                               : As<IPlugin>(h)->GetPortA(uint32_t(port.number), &out);
    else
      hr = IsContainer(h.kind) ? As<IPluginContainer>(h)->GetPortB(uint32_t(port.number - inputs), &out)
                               : As<IPlugin>(h)->GetPortB(uint32_t(port.number - inputs), &out);
    Acquire(port.number < inputs ? "GetPortA" : "GetPortB", hr, out, Kind::kPort, g);
  }

  void WalkPort() {
    int i = PickIndex([](const Held& h) { return IsPort(h.kind); });
    if (i < 0) return GetPort();
    const Held& h = held_[size_t(i)];
    const PortModel port = rig_.model.ports[size_t(h.object)];
    switch (Random(3)) {
      case 0: {
        IPlugin* plugin = nullptr;
        HRESULT hr = As<IPluginPort>(h)->GetPlugin(&plugin);
        Acquire("IPluginPort.GetPlugin", hr, plugin, Kind::kPlugin, port.plugin);
        break;
      }
      case 1: {
        // A sibling among this client's own ports.
        std::vector<int> siblings;
        for (int g : myPorts_)
          if (rig_.model.ports[size_t(g)].plugin == port.plugin) siblings.push_back(g);
        const int g = siblings[Random(siblings.size())];
        IPluginPort* out = nullptr;
        HRESULT hr = As<IPluginPort>(h)->GetPortByIndex(uint32_t(rig_.model.ports[size_t(g)].number), &out);
        Acquire("IPluginPort.GetPortByIndex", hr, out, Kind::kPort, g);
        break;
      }
      default: {
        if (h.kind != Kind::kPort2) return;
        IPluginEngine* engine = nullptr;
        HRESULT hr = As<IPluginPort2>(h)->GetEngine(&engine);
        Acquire("IPluginPort2.GetEngine", hr, engine, Kind::kEngine, rig_.model.plugin(port.plugin).engine);
        break;
      }
    }
  }

  void GetEngine() {
    int i = Coin() ? PickIndex([](const Held& h) { return IsPluginLike(h.kind); }) : -1;
    if (i >= 0) {
      const int engine = rig_.model.plugin(held_[size_t(i)].object).engine;
      IPluginEngine* out = nullptr;
      HRESULT hr = GetEngineOf(held_[size_t(i)], &out);
      Acquire("GetEngine", hr, out, Kind::kEngine, engine);
      return;
    }
    int m = PickIndex([](const Held& h) { return IsManager(h.kind); });
    if (m < 0) return NewManager();
    const int e = int(Random(rig_.model.engines()));
    ManagerBlock block{};
    IPluginEngine* out = nullptr;
    HRESULT hr = As<IPluginManager>(held_[size_t(m)])->GetEngineBlock(uint32_t(e), &block, &out);
    Acquire("IPluginManager.GetEngineBlock", hr, out, Kind::kEngine, e);
  }

  // On whatever engine proxy this client holds, shared with every other
  // client that holds the same engine.
  void StartStop() {
    int i = PickIndex([](const Held& h) { return h.kind == Kind::kEngine; });
    if (i < 0) return;
    IPluginEngine* engine = As<IPluginEngine>(held_[size_t(i)]);
    if (Coin())
      Check("IPluginEngine.Start", engine->Start());
    else
      Check("IPluginEngine.Stop", engine->Stop());
  }

  void StartAndLetGo() {
    int i = PickIndex([](const Held& h) { return IsPluginLike(h.kind); });
    if (i < 0) return GetPlugin();
    const int engine = rig_.model.plugin(held_[size_t(i)].object).engine;
    IPluginEngine* out = nullptr;
    HRESULT hr = GetEngineOf(held_[size_t(i)], &out);
    int e = Acquire("GetEngine", hr, out, Kind::kEngine, engine);
    if (e < 0) return;
    Check("IPluginEngine.Start", As<IPluginEngine>(held_[size_t(e)])->Start());
    LetGo(size_t(e));
  }

  size_t AdviseCount() const {
    size_t n = 0;
    for (const Held& h : held_) n += h.advises.size();
    return n;
  }

  void Advise() {
    if (AdviseCount() >= kMaxAdvises) return Unadvise();
    int i = PickIndex([](const Held& h) { return h.kind != Kind::kEngine && h.advises.size() < 2; });
    if (i < 0) return GetPlugin();
    auto* sink = new Sink(rig_.findings, NextValue());
    uint32_t cookie = 0;
    HRESULT hr = AdviseOn(held_[size_t(i)], sink, &cookie);
    if (SUCCEEDED(hr) && cookie) {
      held_[size_t(i)].advises.push_back({sink, cookie});
      return;
    }
    rig_.findings.Failed(std::string(KindName(held_[size_t(i)].kind)) + ".AdviseSink",
                         SUCCEEDED(hr) ? E_UNEXPECTED : hr);
    Abandon(size_t(i), sink, cookie);
  }

  void Unadvise() {
    int i = PickIndex([](const Held& h) { return !h.advises.empty(); });
    if (i < 0) return Advise();
    Held& h = held_[size_t(i)];
    const size_t k = Random(h.advises.size());
    const AdviseRecord a = h.advises[k];
    h.advises.erase(h.advises.begin() + long(k));
    HRESULT hr = UnadviseOn(h, a.cookie);
    if (SUCCEEDED(hr)) {
      rig_.quarantine.Put(a.sink);  // nothing may reach it from here on
    } else {
      rig_.findings.Failed(std::string(KindName(h.kind)) + ".UnadviseSink", hr);
      rig_.orphans.Add(h.proxy, a.sink);
    }
  }

  void ReleaseOne() {
    int i = PickAny();
    if (i >= 0) LetGo(size_t(i));
  }

  void AddReference() {
    int i = PickAny();
    if (i < 0) return GetPlugin();
    const Held h{held_[size_t(i)].proxy, held_[size_t(i)].kind, held_[size_t(i)].object, {}};
    ULONG n = h.proxy->AddRef();
    if (n < 2) rig_.findings.Failed("AddRef (answered a count below 2)", HRESULT(n));
    held_.push_back(h);
  }

  // Ports stay with the client they belong to.
  void Publish() {
    int i = PickIndex([](const Held& h) { return !IsPort(h.kind); });
    if (i >= 0) Publish(size_t(i), rig_.pool[Random(kPoolSlots)]);
  }

  void Publish(size_t i, PoolSlot& slot) {
    const Held& h = held_[i];
    std::lock_guard<std::mutex> guard(slot.lock);
    if (slot.proxy) return;
    h.proxy->AddRef();
    slot.proxy = h.proxy;
    slot.kind = h.kind;
    slot.object = h.object;
  }

  void TakeShared() {
    PoolSlot& slot = rig_.pool[Random(kPoolSlots)];
    IUnknown* proxy;
    Kind kind;
    int object;
    {
      std::lock_guard<std::mutex> guard(slot.lock);
      if (!slot.proxy) return;
      proxy = slot.proxy;
      kind = slot.kind;
      object = slot.object;
      proxy->AddRef();
    }
    Acquire("AddRef of a shared proxy", S_OK, proxy, kind, object);
  }

  void ClearShared() {
    PoolSlot& slot = rig_.pool[Random(kPoolSlots)];
    IUnknown* proxy;
    {
      std::lock_guard<std::mutex> guard(slot.lock);
      proxy = slot.proxy;
      slot.proxy = nullptr;
    }
    if (proxy) rig_.Release(proxy);
  }

  // Every entry comes back as an IPlugin pointer with a reference: the
  // client's own pointer where it holds that plug-in already.
  void List() {
    int i = PickIndex([](const Held& h) { return h.kind == Kind::kPlugin || h.kind == Kind::kPlugin2; });
    if (i < 0) return GetPlugin();
    const uint8_t chunk[8] = {'A', 'L', 'L', ' ', 0, 0, 0, 0};
    PluginListEntry entries[zoldrv::kMaxPlugins + 1] = {};
    PluginListEntry* cursor = entries;
    uint32_t count = zoldrv::kMaxPlugins;
    HRESULT hr = As<IPlugin>(held_[size_t(i)])->ListPlugins(chunk, &count, &cursor);
    if (FAILED(hr)) {
      rig_.findings.Failed("IPlugin.ListPlugins", hr);
      return;  // the entries may still hold handles rather than pointers
    }
    const uint32_t expected = uint32_t(rig_.model.plugins());
    if (count != expected || cursor != entries + count)
      rig_.findings.Failed("IPlugin.ListPlugins (count or cursor)", hr);
    const size_t first = held_.size();
    for (uint32_t k = 0; k < count && k < zoldrv::kMaxPlugins; ++k) {
      auto* plugin = reinterpret_cast<IPlugin*>(uintptr_t(entries[k].plugin));
      Acquire("ListPlugins entry", plugin ? S_OK : E_POINTER, plugin, Kind::kPlugin, int(entries[k].tag));
    }
    // Keeps one of them now and then.
    const size_t keep = Coin() && held_.size() > first ? first + Random(held_.size() - first) : held_.size();
    for (size_t k = held_.size(); k-- > first;)
      if (k != keep) LetGo(k);
  }

  void Exchange() {
    int i = PickAny();
    if (i < 0) return GetPlugin();
    const Held& h = held_[size_t(i)];
    uint32_t value = uint32_t(rng_());
    switch (h.kind) {
      case Kind::kManager:
      case Kind::kManager2: {
        int j = PickAny();  // any proxy of this library is a valid object argument
        Check("IPluginManager.SendObjectA", As<IPluginManager>(h)->SendObjectA(held_[size_t(j)].proxy));
        break;
      }
      case Kind::kPlugin:
      case Kind::kPlugin2:
        Check("IPlugin.ExchangeValue", As<IPlugin>(h)->ExchangeValue(&value));
        break;
      case Kind::kContainer:
      case Kind::kContainer2:
        Check("IPluginContainer.ExchangeValue", As<IPluginContainer>(h)->ExchangeValue(&value));
        break;
      case Kind::kParameterSet:
        Check("IPluginParameterSet.ExchangeValueAtA",
              As<IPluginParameterSet>(h)->ExchangeValueAtA(Random(rig_.model.plugin(h.object).parameters), &value));
        break;
      case Kind::kPort:
      case Kind::kPort2:
        Check("IPluginPort.ExchangeValue", As<IPluginPort>(h)->ExchangeValue(&value));
        break;
      case Kind::kEngine:
        Check("IPluginEngine.SendValue", As<IPluginEngine>(h)->SendValue(value));
        break;
    }
  }

  // The driver names the object behind a proxy: it must be the one the
  // proxy was handed out for.
  void ObjectValue() {
    int m = PickIndex([](const Held& h) { return IsManager(h.kind); });
    int i = PickAny();
    if (m < 0) return NewManager();
    const Held& h = held_[size_t(i)];
    uint32_t expected = uint32_t(h.object);
    if (IsPort(h.kind)) expected = uint32_t(rig_.model.ports[size_t(h.object)].number);
    uint32_t value = 0xFFFFFFFF;
    HRESULT hr = As<IPluginManager>(held_[size_t(m)])->GetObjectValue(h.proxy, &value);
    if (FAILED(hr)) {
      rig_.findings.Failed("IPluginManager.GetObjectValue", hr);
    } else if (value != expected) {
      rig_.findings.identity++;
      rig_.findings.Note("identity", std::string(KindName(h.kind)) + " of object " + std::to_string(h.object) +
                                         " is object " + std::to_string(value) + " to the driver");
    }
  }

  void Connect() {
    int a = PickIndex([](const Held& h) { return IsPort(h.kind); });
    if (a < 0) return GetPort();
    const int object = held_[size_t(a)].object;
    int b = PickIndex([&](const Held& h) { return IsPort(h.kind) && h.object != object; });
    IPluginPort* peer = b >= 0 && Coin() ? As<IPluginPort>(held_[size_t(b)]) : nullptr;
    Check("IPluginPort.SendPort", As<IPluginPort>(held_[size_t(a)])->SendPort(peer));
  }

  void Child() {
    int i = PickIndex([](const Held& h) { return IsContainer(h.kind); });
    if (i < 0) return Query();
    const zoldrv::PluginSpec& rack = rig_.model.plugin(held_[size_t(i)].object);
    const unsigned c = Random(rack.childCount);
    IPlugin* plugin = nullptr;
    HRESULT hr = As<IPluginContainer>(held_[size_t(i)])->GetPluginByIndex(c, &plugin);
    Acquire("IPluginContainer.GetPluginByIndex", hr, plugin, Kind::kPlugin, rack.children[c]);
  }

  Rig& rig_;
  const unsigned who_;
  std::mt19937_64 rng_;
  std::vector<Held> held_;
  std::vector<int> myPorts_;
  uint64_t operations_ = 0;
};

// ---- The tests ----

class Stress : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.watchdog = std::make_unique<Watchdog>(rig.settings.stallSeconds, [this] { rig.Dump(); });
    rig.watchdog->ReportCrashes();
    rig.watchdog->Name(0, "test");
    rig.watchdog->Name(kMonitor, "monitor");
    for (unsigned i = 0; i < rig.settings.threads; ++i)
      rig.watchdog->Name(kFirstClient + i, "client " + std::to_string(i));
    printf(
        "stress: seed %llu (replay with ZOL_STRESS_SEED), %u clients (ZOL_STRESS_THREADS), %.1f s "
        "(ZOL_STRESS_SECONDS), watchdog %u s (ZOL_STRESS_WATCHDOG)\n",
        (unsigned long long)rig.settings.seed, rig.settings.threads, rig.settings.seconds, rig.settings.stallSeconds);
    fflush(stdout);
    ASSERT_TRUE(rig.driver.Configure(rig.model.population));
    ASSERT_TRUE(rig.driver.Install());
    rig.watchdog->Step(0, "LoadLibraryA");
    ASSERT_TRUE(rig.library.Load()) << "cannot load " << ZOLPROXY_PATH;
    rig.baseline = DriverView::Of(rig.driver);
    rig.watchdog->Leave(0);
  }

  void TearDown() override {
    if (rig.library.loaded()) rig.library.Unload();
    rig.watchdog.reset();
  }

  // Clients on their own threads; `body` runs each until the test says stop.
  void StartClients(std::function<void(Client&, unsigned)> body) {
    for (unsigned i = 0; i < rig.settings.threads; ++i)
      threads.emplace_back([this, body, i] {
        onClientThread = true;
        Client client(rig, i);
        body(client, i);
        client.ReleaseAll();
        rig.operations += client.operations();
        rig.watchdog->Leave(kFirstClient + i);
      });
    monitor = std::thread([this, inject = injecting] { rig.Monitor(inject); });
  }

  // The test's own loop: every round, once every client has arrived with
  // nothing held, the driver is checked; the last round lets them end.
  void RunRounds(Barrier& barrier, bool request) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(rig.settings.seconds);
    for (unsigned round = 1;; ++round) {
      rig.watchdog->Step(0, "running", round, rig.settings.seconds);
      if (request) {
        std::this_thread::sleep_for(kEpoch);
        barrier.Request();
      }
      rig.watchdog->Wait(0, "waiting for every client to let go", round);
      barrier.AwaitAll();
      rig.watchdog->Step(0, "releasing the shared proxies", round);
      rig.ClearPool();
      rig.orphans.PoisonAll(rig.quarantine);  // no proxy is left to carry an advise
      rig.watchdog->Step(0, "checking the driver with nothing held", round);
      rig.CheckIdle("round " + std::to_string(round));
      ++rounds;
      bool last = std::chrono::steady_clock::now() >= end;
      if (last) rig.stopping = true;
      barrier.Resume();
      if (last) break;
    }
    rig.watchdog->Wait(0, "joining the clients");
    for (std::thread& t : threads) t.join();
    threads.clear();
  }

  // Unload and the books: nothing left in the driver, nothing refused,
  // nothing delivered where it must not be.
  void Finish() {
    rig.orphans.PoisonAll(rig.quarantine);  // every client let go of everything
    rig.watchdog->Step(0, "checking the driver before unload");
    rig.CheckIdle("before unload");
    rig.watchdog->Step(0, "FreeLibrary");
    const bool freed = rig.library.Unload();
    rig.monitorStop = true;
    rig.watchdog->Step(0, "stopping the monitor");
    monitor.join();
    rig.watchdog->Leave(0);
    const DriverView after = DriverView::Of(rig.driver);
    rig.quarantine.Clear();

    Findings& f = rig.findings;
    printf(
        "stress: %llu operations, %u rounds, %llu notifications delivered, at most %u wait(s) pending; "
        "after unload: %s\n",
        (unsigned long long)rig.operations.load(), rounds, (unsigned long long)f.notes.load(), f.maxPending.load(),
        after.Summary().c_str());
    EXPECT_TRUE(freed);
    EXPECT_EQ(after.references, 0u) << "references left in the driver:\n" << after.ObjectList();
    EXPECT_EQ(after.registrations, 0u) << "registrations left in the driver";
    EXPECT_EQ(after.connections, 0u) << "device handles left open";
    EXPECT_EQ(after.pending, 0u) << "waits left pending";
    zoldrv::Stats stats = rig.driver.GetStats();
    EXPECT_EQ(after.rejected, 0u) << "last refusal " << Hex(stats.lastRejectedCode) << "/" << stats.lastRejectedMethod
                                  << ": " << zolproto::ReasonName(stats.lastReason) << "\n"
                                  << f.Lines("refused");
    EXPECT_EQ(f.idle.load(), 0u) << "with nothing held:\n" << f.Lines("idle");
    EXPECT_EQ(f.late.load(), 0u) << "Notify after the advise ended:\n" << f.Lines("late");
    EXPECT_EQ(f.wrongThread.load(), 0u) << f.Lines("thread");
    EXPECT_EQ(f.misrouted.load(), 0u) << f.Lines("misrouted");
    EXPECT_EQ(f.identity.load(), 0u) << f.Lines("identity");
    EXPECT_EQ(f.FailureCount(), 0u) << "calls that failed:\n" << f.FailureReport();
    EXPECT_LE(f.maxPending.load(), 1u) << "the driver held more than one wait at once: two workers waiting";
    EXPECT_GT(f.notes.load(), 0u) << "no notification reached any sink";
  }

  Rig rig;
  std::vector<std::thread> threads;
  std::thread monitor;
  bool injecting = false;
  unsigned rounds = 0;
};

TEST_F(Stress, ClientsLeaveTheDriverAsTheyFoundIt) {
  Barrier barrier(rig.settings.threads);
  injecting = true;
  StartClients([&](Client& client, unsigned i) {
    client.Light();
    for (;;) {
      if (!barrier.requested()) {
        client.Op();
        continue;
      }
      client.ReleaseAll();
      client.Wait("at the barrier");
      barrier.Arrive();
      if (rig.stopping) return;
      // From nothing, all clients at once.
      for (unsigned k = 0; k < kBurst; ++k) client.Light();
      if (i == 0) client.PublishManager();
    }
  });
  RunRounds(barrier, true);
  Finish();
}

// One client probes (an advise, an injected event, the wait for it) while
// the others make and drop proxies from nothing, so that every round the
// worker is stopped and started around the probe's advise.
TEST_F(Stress, NotificationsArriveWhileTheWorkerStopsAndStarts) {
  Barrier barrier(rig.settings.threads);
  StartClients([&](Client& client, unsigned i) {
    std::mt19937 rng(uint32_t(rig.settings.seed) + i);
    for (uint32_t round = 1;; ++round) {
      if (i == 0) {
        client.Probe(0x7E000000u + round);
      } else {
        // A little apart, so the rounds interleave differently.
        for (unsigned spin = rng() % 2000; spin > 0; --spin) std::this_thread::yield();
        client.Light();
        if (rng() & 1) client.Light();
      }
      client.Wait("at the barrier", round);
      barrier.Arrive();
      if (rig.stopping) return;
    }
  });
  RunRounds(barrier, false);
  Finish();
}

}  // namespace
}  // namespace zolstress
