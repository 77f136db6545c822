// The engine proxy (code 0xCA): its four slots, the local started state and
// the Stop on the way out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "interfaces/engine_proxy.h"
#include "library_fixture.h"
#include "slot_table.h"

namespace zoltest {
namespace {

constexpr uint32_t kEngine = 0x20;

class EngineTest : public LibraryTest {
 protected:
  IPluginEngine* NewEngine(uint32_t handle = kEngine) {
    IPluginEngine* engine = Wrap<IPluginEngine>(handle, IID_IPluginEngine);
    device.ClearRecords();
    return engine;
  }
};

TEST_F(EngineTest, EngineTable) {
  IPluginEngine* engine = NewEngine();
  const void* p = engine;
  const DataSelector selector = Pattern<DataSelector>(0x5E1);
  uint8_t data[6];
  const Head H{0xCA, kEngine};
  // In order: Stop sends only once Start has succeeded.
  std::vector<SlotRow> rows = {
      {.slot = 3,
       .name = "SendValue",
       .call = [p] { return CallSlot(p, 3, 0x33u); },
       .request = H(0).W(0x33),
       .reply = Answer::Words({kPass, 0}),
       .status = kPass},
      {.slot = 4,
       .name = "ExchangeData",
       .call =
           [&] {
             std::memcpy(data, "abcdef", 6);
             return CallSlot(p, 4, selector, 6u, data);
           },
       .request = H(3).Rec(selector).W(6).Raw("abcdef", 6),
       .reply = Gives(Wire().W(kFail).Raw("uvwxyz", 6)),
       .status = kFail,
       .sees = [&] { EXPECT_EQ(std::memcmp(data, "uvwxyz", 6), 0); }},
      {.slot = 4,
       .name = "ExchangeData of nothing",
       .call = [&] { return CallSlot(p, 4, selector, 0u, static_cast<void*>(nullptr)); },
       .request = H(3).Rec(selector).W(0),
       .reply = Answer::Words({kPass, 0}),
       .status = kPass},
      {.slot = 5,
       .name = "Start",
       .call = [p] { return CallSlot(p, 5); },
       .request = H(1),
       .reply = Answer::Words({S_OK, 0}),
       .status = S_OK},
      {.slot = 6,
       .name = "Stop",
       .call = [p] { return CallSlot(p, 6); },
       .request = H(2),
       .reply = Answer::Words({uint32_t(kFail), 0}),
       .status = kFail},
  };
  RunTable(device, lists::kEngine, rows);
  EXPECT_EQ(static_cast<zol::PluginEngineProxy*>(engine)->callbacks(), nullptr);
  engine->Release();
}

// Start and Stop reach the driver only when the local state changes; only
// exactly S_OK starts, and Stop stops whatever the driver says.
TEST_F(EngineTest, StartedStateIsKeptLocally) {
  enum Op { Start, Stop };
  struct Step {
    Op op;
    HRESULT reply;  // the driver's status, when a request goes out
    bool sends;
    HRESULT result;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"Start twice", {{Start, S_OK, true, S_OK}, {Start, 0, false, S_OK}}},
      {"S_FALSE does not start", {{Start, S_FALSE, true, S_FALSE}, {Start, S_OK, true, S_OK}}},
      {"a failing Start", {{Start, kFail, true, kFail}, {Stop, 0, false, S_OK}, {Start, S_OK, true, S_OK}}},
      {"Stop of a new proxy", {{Stop, 0, false, S_OK}}},
      {"a failing Stop still stops",
       {{Start, S_OK, true, S_OK}, {Stop, kFail, true, kFail}, {Stop, 0, false, S_OK}, {Start, S_OK, true, S_OK}}},
  };
  uint32_t handle = 0x100;
  for (const Case& c : cases) {
    IPluginEngine* engine = NewEngine(++handle);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(i + 1));
      device.ClearRecords();
      if (s.sends) device.QueueWords({uint32_t(s.reply), 0});
      EXPECT_EQ(s.op == Start ? engine->Start() : engine->Stop(), s.result);
      std::vector<Request> sent = device.requests();
      ASSERT_EQ(sent.size(), s.sends ? 1u : 0u);
      if (s.sends) {
        EXPECT_EQ(sent[0].bytes, WordBytes({0xCA, s.op == Start ? 1u : 2u, handle}));
      }
    }
    engine->Release();
  }
}

// Stopped first: after the remote Release the driver no longer knows the
// handle, and a refused stop would leave the engine started for good.
TEST_F(EngineTest, AStartedEngineIsStoppedBeforeTheLastRemoteRelease) {
  IPluginEngine* engine = NewEngine();
  engine->AddRef();
  ASSERT_EQ(engine->Start(), S_OK);
  device.ClearRecords();
  EXPECT_EQ(engine->Release(), 1u);
  EXPECT_EQ(device.requests().size(), 1u);  // the remote Release only
  device.ClearRecords();
  EXPECT_EQ(engine->Release(), 0u);
  std::vector<Request> sent = device.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, WordBytes({0xCA, 2, kEngine}));
  EXPECT_EQ(sent[1].bytes, WordBytes({0xC3, 2, kEngine, zol::kKindPluginEngine}));

  device.ClearRecords();
  NewEngine()->Release();  // never started: nothing but the remote Release
  EXPECT_EQ(device.requests().size(), 1u);
}

// Every holder of an engine shares its proxy: a Start or Stop on one thread
// waits for the other thread's request, so the flag always says what the
// driver last accepted.
TEST_F(EngineTest, StartAndStopOnTwoThreadsFollowOneAnother) {
  IPluginEngine* engine = NewEngine();
  auto start = [](const Request& r) { return r.interfaceCode() == 0xCA && r.method() == 1; };
  device.HoldWhen(start);
  std::thread starter([&] { EXPECT_EQ(engine->Start(), S_OK); });
  ASSERT_TRUE(device.WaitForHeld());
  HRESULT stopped = E_UNEXPECTED, again = E_UNEXPECTED;
  std::thread stopper([&] { stopped = engine->Stop(); });
  std::thread restarter([&] { again = engine->Start(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // both are inside the proxy by now
  device.HoldWhen(nullptr);
  while (device.HeldCount() > 0) device.CompleteHeld(Answer::Words({S_OK, 0}));
  starter.join();
  stopper.join();
  restarter.join();
  EXPECT_EQ(stopped, S_OK);
  EXPECT_EQ(again, S_OK);
  // Whichever came second, every change reached the driver, one at a time.
  std::vector<uint32_t> methods;
  for (const Request& r : device.requests()) methods.push_back(r.method());
  const bool started = static_cast<zol::PluginEngineProxy*>(engine)->started();
  EXPECT_EQ(methods, started ? (std::vector<uint32_t>{1, 2, 1}) : (std::vector<uint32_t>{1, 2}));
  engine->Release();
}

TEST_F(EngineTest, ExchangeDataRefusalsSendNothing) {
  IPluginEngine* engine = NewEngine();
  const DataSelector selector = Pattern<DataSelector>(1);
  uint8_t data[4] = {1, 2, 3, 4};
  struct Case {
    const char* name;
    uint32_t failAlloc;
    uint32_t size;
    void* data;
    HRESULT status;
  } cases[] = {
      {"request from the heap", 1, 4, data, E_OUTOFMEMORY},
      {"reply from the heap", 2, 4, data, E_OUTOFMEMORY},
      {"32 + size beyond 32 bits", 0, 0xFFFFFFE0, data, E_OUTOFMEMORY},
      {"no data", 0, 4, nullptr, E_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZolHostFailHeapAlloc(c.failAlloc);
    EXPECT_EQ(engine->ExchangeData(selector, c.size, c.data), c.status);
    ZolHostFailHeapAlloc(0);
    EXPECT_TRUE(device.requests().empty());
    EXPECT_EQ(data[3], 4);
  }
  engine->Release();
}

}  // namespace
}  // namespace zoltest
