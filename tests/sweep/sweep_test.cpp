// The allocation-failure sweep: a whole session (managers, plug-ins, ports,
// an engine, containers and parameters through QueryInterface, lists, an
// advise that hears a notification, unadvise, everything released, the
// library unloaded) run again and again, failing the 1st, 2nd, ... nth
// allocation of one kind until a run meets no failure. Every run must end
// as a session should: no crash, no success with a null or stale
// out-parameter, the library unloadable, and nothing left in the driver
// (references, registrations, waits, connections).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include <zolhost/zolhost.h>
#include <zolproxy.h>

#include "fail_new.h"
#include "host/zoldriver.h"
#include "plain_sink.h"

namespace {

class Sink final : public zoltest::PlainSink {
 public:
  HRESULT STDMETHODCALLTYPE Notify(uint32_t, uint32_t, uint32_t) override {
    std::lock_guard<std::mutex> guard(lock_);
    ++notes_;
    arrived_.notify_all();
    return S_OK;
  }
  bool Await(std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> guard(lock_);
    return arrived_.wait_for(guard, within, [&] { return notes_ > 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  int notes_ = 0;
};

// What one run met: the first fault found (empty when sound) and whether
// the notification arrived.
struct Outcome {
  std::string fault;
  bool notified = false;
  bool silent = false;  // advised and started with success, and yet nothing arrived
};

// One session. Every call that hands out a pointer is checked: a success
// gives a fresh non-null pointer, a failure a null one. What is had is used
// and released; what is not is skipped.
class Run {
 public:
  // An armed run waits for its notification briefly: an injected failure
  // may well have silenced it (see silent). The unarmed one waits long.
  Run(Outcome& out, bool armed) : out_(out), armed_(armed) {}

  // Calls call(&p) with p stale beforehand; true when p then holds a pointer.
  template <class T, class Call>
  bool Got(const char* what, T*& p, Call call) {
    p = Stale<T>();
    HRESULT hr = call(&p);
    if (SUCCEEDED(hr) && (p == nullptr || p == Stale<T>())) Fault(what, "success without a pointer");
    if (FAILED(hr) && p != nullptr) Fault(what, "failure with a pointer");
    return SUCCEEDED(hr) && p && p != Stale<T>();
  }
  // The same for the forms that take a void**.
  template <class T, class Call>
  bool GotAny(const char* what, T*& p, Call call) {
    return Got(what, p, [&](T** out) { return call(reinterpret_cast<void**>(out)); });
  }
  template <class T>
  static T* Stale() {
    return reinterpret_cast<T*>(uintptr_t(0x5A5A5A50));
  }
  void Fault(const char* what, const char* how) {
    if (out_.fault.empty()) out_.fault = std::string(what) + ": " + how;
  }

  void Session(HMODULE module) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    IClassFactory* factory;
    if (!GotAny("DllGetClassObject", factory,
                [&](void** out) { return get(CLSID_PluginManager, IID_IClassFactory, out); }))
      return;
    IPluginManager* manager;
    IPluginManager2* manager2;
    bool haveManager = GotAny("CreateInstance", manager,
                              [&](void** out) { return factory->CreateInstance(nullptr, IID_IPluginManager, out); });
    bool haveManager2 = GotAny("CreateInstance 2", manager2,
                               [&](void** out) { return factory->CreateInstance(nullptr, IID_IPluginManager2, out); });
    factory->Release();
    if (haveManager) {
      WithManager(manager);
      manager->Release();
    }
    if (haveManager2) {
      IPlugin* plugin;
      if (Got("IPluginManager2.GetPluginByValue", plugin,
              [&](IPlugin** out) { return manager2->GetPluginByValue(1, out); }))
        plugin->Release();
      manager2->Release();
    }
  }

 private:
  void WithManager(IPluginManager* manager) {
    IPlugin* plugin;
    if (Got("GetPluginByValue", plugin, [&](IPlugin** out) { return manager->GetPluginByValue(0, out); })) {
      WithPlugin(plugin);
      plugin->Release();
    }
    IPlugin* rack;
    if (Got("GetPluginByValue rack", rack, [&](IPlugin** out) { return manager->GetPluginByValue(2, out); })) {
      IPluginContainer* container;
      if (GotAny("QueryInterface IPluginContainer", container,
                 [&](void** out) { return rack->QueryInterface(IID_IPluginContainer, out); })) {
        IPluginEngine* engine;
        if (Got("IPluginContainer.GetEngine", engine, [&](IPluginEngine** out) { return container->GetEngine(out); }))
          engine->Release();
        container->Release();
      }
      IPluginContainer2* container2;
      if (GotAny("QueryInterface IPluginContainer2", container2,
                 [&](void** out) { return rack->QueryInterface(IID_IPluginContainer2, out); }))
        container2->Release();
      rack->Release();
    }
  }

  void WithPlugin(IPlugin* plugin) {
    IPluginPort* port;
    if (Got("GetPortA", port, [&](IPluginPort** out) { return plugin->GetPortA(0, out); })) {
      IPluginPort2* port2;
      if (GotAny("QueryInterface IPluginPort2", port2,
                 [&](void** out) { return port->QueryInterface(IID_IPluginPort2, out); }))
        port2->Release();
      port->Release();
    }
    IPluginParameterSet* parameters;
    if (GotAny("QueryInterface IPluginParameterSet", parameters,
               [&](void** out) { return plugin->QueryInterface(IID_IPluginParameterSet, out); }))
      parameters->Release();
    IPlugin2* plugin2;
    if (GotAny("QueryInterface IPlugin2", plugin2,
               [&](void** out) { return plugin->QueryInterface(IID_IPlugin2, out); }))
      plugin2->Release();
    List(plugin);
    Notified(plugin);
  }

  void List(IPlugin* plugin) {
    static const unsigned char all[8] = {'A', 'L', 'L', ' ', 0, 0, 0, 0};
    PluginListEntry entries[8];
    for (PluginListEntry& e : entries) e = {0, 0};
    uint32_t count = 8;
    PluginListEntry* cursor = entries;
    HRESULT hr = plugin->ListPlugins(all, &count, &cursor);
    for (const PluginListEntry& e : entries) {
      if (!e.plugin) continue;
      if (FAILED(hr)) return Fault("ListPlugins", "failure with an entry held");
      reinterpret_cast<IPlugin*>(uintptr_t(e.plugin))->Release();
    }
  }

  void Notified(IPlugin* plugin) {
    Sink sink;
    uint32_t cookie = 0xFFFFFFFF;
    HRESULT advised = plugin->AdviseSink(&sink, 42, &cookie);
    if (SUCCEEDED(advised) && cookie == 0) Fault("AdviseSink", "success without a cookie");
    if (FAILED(advised) && cookie != 0) Fault("AdviseSink", "failure with a cookie");
    IPluginEngine* engine;
    if (Got("GetEngine", engine, [&](IPluginEngine** out) { return plugin->GetEngine(out); })) {
      if (engine->Start() == S_OK && SUCCEEDED(advised)) {
        out_.notified = sink.Await(std::chrono::milliseconds(armed_ ? 300 : 5000));
        out_.silent = !out_.notified;
      }
      engine->Stop();
      engine->Release();
    }
    if (SUCCEEDED(advised)) plugin->UnadviseSink(cookie);
  }

  Outcome& out_;
  bool armed_;
};

// One kind of allocation, failed at its nth call from arming (0: none).
struct Kind {
  const char* name;
  void (*arm)(uint32_t nth);
  bool (*met)(uint32_t injectedBefore);  // whether the armed failure happened
};

bool HostInjected(uint32_t before) { return ZolHostInjectedFailures() != before; }

const Kind kKinds[] = {
    {"nothrow new", zoltest::FailNthNew, [](uint32_t) { return zoltest::NewFailed(); }},
    {"HeapAlloc", ZolHostFailHeapAlloc, HostInjected},
    {"GlobalAlloc", ZolHostFailGlobalAlloc, HostInjected},
    {"CreateThread", ZolHostFailCreateThread, HostInjected},
};

void Disarm() {
  for (const Kind& k : kKinds) k.arm(0);
}

// A whole session with the nth allocation of `kind` failing; checks the
// driver once the library is unloaded.
Outcome RunSession(const Kind& kind, uint32_t nth, bool* met) {
  Outcome out;
  zoldrv::HostDriver driver;
  if (!driver.Install()) {
    out.fault = "the driver cannot be installed";
    return out;
  }
  const uint32_t before = ZolHostInjectedFailures();
  kind.arm(nth);
  HMODULE module = LoadLibraryA(ZOLPROXY_PATH);
  if (module) {
    Run(out, nth != 0).Session(module);
    using CanUnload = HRESULT(STDAPICALLTYPE*)(void);
    auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    if (canUnload() != S_OK && out.fault.empty()) out.fault = "DllCanUnloadNow refuses after everything was released";
    FreeLibrary(module);
  } else if (out.fault.empty()) {
    out.fault = "LoadLibraryA failed";
  }
  *met = kind.met(before);
  Disarm();
  auto left = [&](const char* what, uint32_t n) {
    if (n && out.fault.empty()) out.fault = std::string(what) + " left in the driver: " + std::to_string(n);
  };
  left("references", driver.OutstandingReferences());
  left("registrations", driver.RegistrationCount());
  left("waits", driver.GetStats().pending);
  left("connections", driver.OpenConnections());
  return out;
}

TEST(AllocationSweep, TheWholeSessionWithoutInjectedFailuresIsSound) {
  zoltest::CountNewFrom("/zolproxy.so");
  bool met = false;
  Outcome out = RunSession(kKinds[0], 0, &met);
  EXPECT_EQ(out.fault, "");
  EXPECT_TRUE(out.notified);
}

class EveryAllocation : public ::testing::TestWithParam<Kind> {};

TEST_P(EveryAllocation, FailsCleanly) {
  const Kind& kind = GetParam();
  zoltest::CountNewFrom("/zolproxy.so");
  uint32_t n = 1;
  std::string silent;
  for (;; ++n) {
    bool met = false;
    Outcome out = RunSession(kind, n, &met);
    EXPECT_EQ(out.fault, "") << kind.name << " #" << n << " failed";
    if (out.silent) silent += " #" + std::to_string(n);
    if (!met) break;  // nothing left to fail: a whole clean session
    ASSERT_LT(n, 5000u) << "the session never runs out of allocations";
  }
  std::printf("%s: %u allocation points; advises that heard nothing:%s\n", kind.name, n - 1,
              silent.empty() ? " none" : silent.c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryAllocation, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

}  // namespace
