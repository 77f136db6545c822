// The worker's life against the real driver: zolproxy.so loaded through the
// host loader (so DllMain and unloading are the real ones), the reference
// driver behind a gate that holds, fails or slows the request a test names.
#include <gtest/gtest.h>
#include <link.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zolproxy.h>
#include "driver_gate.h"
#include "plain_sink.h"

namespace zoltest {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kAdviseBlock = 12;

bool Mapped(const char* path) {
  struct Look {
    std::string name;
    bool found = false;
  } look{path};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* l = static_cast<Look*>(data);
        if (info->dlpi_name && l->name == info->dlpi_name) l->found = true;
        return 0;
      },
      &look);
  return look.found;
}

// A sink whose Notify runs a test's step on the worker thread.
class StepSink final : public zoltest::PlainSink {
 public:
  HRESULT STDMETHODCALLTYPE Notify(uint32_t first, uint32_t, uint32_t value) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      notes_.push_back({first, value});
    }
    arrived_.notify_all();
    if (step) step();
    return S_OK;
  }
  bool Await(size_t n, std::chrono::milliseconds within = 5s) {
    std::unique_lock<std::mutex> guard(lock_);
    return arrived_.wait_for(guard, within, [&] { return notes_.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(lock_);
    return notes_.size();
  }
  std::function<void()> step;

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::pair<uint32_t, uint32_t>> notes_;
};

class NotifyLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryA(ZOLPROXY_PATH);
    ASSERT_NE(module, nullptr);
  }
  void TearDown() override {
    if (module) Unload();
    EXPECT_EQ(driver.OutstandingReferences(), 0u);
    EXPECT_EQ(driver.RegistrationCount(), 0u);
  }

  IPluginManager* CreateManager() {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    void* manager = nullptr;
    if (!get || FAILED(get(CLSID_PluginManager, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return nullptr;
    factory->CreateInstance(nullptr, IID_IPluginManager, &manager);
    factory->Release();
    return static_cast<IPluginManager*>(manager);
  }
  void Unload() {
    EXPECT_TRUE(FreeLibrary(module));
    module = nullptr;
  }

  // The object handle the latest registration named, as the driver saw it.
  uint32_t LastAdvisedHandle() {
    uint32_t handle = 0;
    for (const GateRequest& r : gate.seen())
      if (r.Is(7, 0)) handle = r.Word(32 + kAdviseBlock);
    return handle;
  }
  int Waits() {
    int n = 0;
    for (const GateRequest& r : gate.seen()) n += r.Is(7, 3);
    return n;
  }
  // Until the worker has sent its nth wait: every earlier reply is over.
  bool AwaitWaits(int n) {
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
      if (Waits() >= n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  static DriverGate::Match Wait() {
    return [](const GateRequest& r) { return r.Is(7, 3); };
  }

  zoldrv::HostDriver driver;
  DriverGate gate{driver};
  HMODULE module = nullptr;
};

// A sink's Notify lets the session's last proxy go (the worker stops its own
// manager) and takes a while; meanwhile another thread advises. That advise
// keeps the finishing worker, at once, and hears its notifications.
TEST_F(NotifyLifecycleTest, AnAdviseWhileTheStoppedWorkerFinishesIsServed) {
  IPluginManager* first = CreateManager();
  ASSERT_NE(first, nullptr);
  StepSink leaving, late;
  std::promise<void> inside, finish;
  std::shared_future<void> finished = finish.get_future().share();
  std::atomic<bool> once{false};
  leaving.step = [&] {
    if (once.exchange(true)) return;
    first->Release();  // the last proxy: the manager stops from its own worker
    first = nullptr;
    inside.set_value();
    finished.wait();
  };
  uint32_t cookie = 0;
  ASSERT_EQ(first->AdviseSink(&leaving, 1, &cookie), S_OK);
  ASSERT_TRUE(AwaitWaits(1));
  ASSERT_TRUE(driver.InjectEvent(LastAdvisedHandle(), zoldrv::kEventInjected, 7));
  ASSERT_EQ(inside.get_future().wait_for(5s), std::future_status::ready);

  IPluginManager* second = CreateManager();
  ASSERT_NE(second, nullptr);
  const auto started = std::chrono::steady_clock::now();
  uint32_t lateCookie = 0;
  EXPECT_EQ(second->AdviseSink(&late, 2, &lateCookie), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the advise waited for the old worker";
  finish.set_value();

  ASSERT_TRUE(driver.InjectEvent(LastAdvisedHandle(), zoldrv::kEventInjected, 8));
  EXPECT_TRUE(late.Await(1)) << "an advise answered S_OK heard nothing";
  EXPECT_EQ(second->UnadviseSink(lateCookie), S_OK);
  second->Release();
}

// The driver answered the wait with an entry for the first advise; before the
// worker has it, the client unadvises and advises again, and the cursor has
// come round to the cookie just given back. The new advise never hears the
// old advise's entry, and hears its own.
TEST_F(NotifyLifecycleTest, AnEntryReachesOnlyTheAdviseItWasQueuedFor) {
  IPluginManager* manager = CreateManager();
  ASSERT_NE(manager, nullptr);
  StepSink old, fresh, fillers;
  uint32_t oldCookie = 0, freshCookie = 0;
  ASSERT_EQ(manager->AdviseSink(&old, 1, &oldCookie), S_OK);
  const uint32_t object = LastAdvisedHandle();
  std::vector<uint32_t> taken;  // the rest of the table, up to its last slot
  for (uint32_t c = 0; c + 1 < 31; ++c) {
    taken.push_back(0);
    ASSERT_EQ(manager->AdviseSink(&fillers, 3, &taken.back()), S_OK);
  }
  ASSERT_TRUE(AwaitWaits(1));
  // The wait already sent passed the gate before the rule; the next one is caught.
  gate.On(Wait(), DriverGate::Step::HoldReply);
  ASSERT_TRUE(driver.InjectEvent(object, zoldrv::kEventInjected, 1));
  ASSERT_TRUE(old.Await(1));
  ASSERT_TRUE(AwaitWaits(2));
  ASSERT_TRUE(driver.InjectEvent(object, zoldrv::kEventInjected, 2));
  ASSERT_TRUE(gate.AwaitHeld(1));  // an entry for oldCookie is on its way back

  ASSERT_EQ(manager->UnadviseSink(oldCookie), S_OK);
  ASSERT_EQ(manager->AdviseSink(&fresh, 2, &freshCookie), S_OK);
  gate.Let();
  ASSERT_TRUE(AwaitWaits(3));  // that reply's pass is over
  EXPECT_EQ(fresh.count(), 0u) << "cookie " << freshCookie << " heard an entry queued for cookie " << oldCookie;
  EXPECT_EQ(old.count(), 1u);

  ASSERT_TRUE(driver.InjectEvent(object, zoldrv::kEventInjected, 3));
  EXPECT_TRUE(fresh.Await(1));
  EXPECT_EQ(manager->UnadviseSink(freshCookie), S_OK);
  for (uint32_t c : taken) EXPECT_EQ(manager->UnadviseSink(c), S_OK);
  manager->Release();
}

// UnadviseSink of another proxy's cookie withdraws that advise; the record
// its own proxy keeps must not withdraw the advise that takes the cookie
// next, when that proxy goes.
TEST_F(NotifyLifecycleTest, AStaleAdviseRecordWithdrawsNothing) {
  IPluginManager* manager = CreateManager();
  ASSERT_NE(manager, nullptr);
  IPlugin* owner = nullptr;
  ASSERT_EQ(manager->GetPluginByValue(1, &owner), S_OK);
  StepSink sink;
  uint32_t cookie = 0;
  ASSERT_EQ(owner->AdviseSink(&sink, 1, &cookie), S_OK);
  ASSERT_EQ(manager->UnadviseSink(cookie), S_OK);  // not its cookie: withdrawn all the same
  // One reply after that (nothing of it can be for the cookie), then the
  // rest of the table, until the cursor comes round to the cookie.
  std::vector<uint32_t> cookies(1);
  ASSERT_EQ(manager->AdviseSink(&sink, 2, &cookies[0]), S_OK);
  const int waits = Waits();
  ASSERT_TRUE(driver.InjectEvent(LastAdvisedHandle(), zoldrv::kEventInjected, 1));
  ASSERT_TRUE(sink.Await(1));
  ASSERT_TRUE(AwaitWaits(waits + 1));
  uint32_t next = 0;
  while (next != cookie && cookies.size() < 64) {
    ASSERT_EQ(manager->AdviseSink(&sink, 2, &next), S_OK);
    cookies.push_back(next);
  }
  ASSERT_EQ(next, cookie);
  const uint32_t registered = driver.RegistrationCount();
  owner->Release();  // its stale record names the cookie
  EXPECT_EQ(driver.RegistrationCount(), registered);
  for (uint32_t c : cookies) EXPECT_EQ(manager->UnadviseSink(c), S_OK) << c;
  manager->Release();
}

// A worker whose wait the driver refused leaves on its own; the unload must
// still wait until it has left the module, here while it closes its
// channel. Once unloaded, the module is no longer mapped.
TEST_F(NotifyLifecycleTest, UnloadWaitsForEveryWorkerAndUnmapsTheModule) {
  gate.On(Wait(), DriverGate::Step::Fail);
  gate.HoldCloseOf(Wait());
  IPluginManager* manager = CreateManager();
  ASSERT_NE(manager, nullptr);
  StepSink sink;
  uint32_t cookie = 0;
  ASSERT_EQ(manager->AdviseSink(&sink, 1, &cookie), S_OK);
  ASSERT_TRUE(gate.AwaitHeldCloses(1));  // the worker, in its channel's close
  EXPECT_EQ(manager->UnadviseSink(cookie), S_OK);
  manager->Release();

  std::atomic<bool> unloaded{false};
  std::thread unload([&] {
    EXPECT_TRUE(FreeLibrary(module));
    unloaded = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(unloaded) << "FreeLibrary returned while a worker still ran the module's code";
  gate.LetCloses();
  unload.join();
  module = nullptr;
  EXPECT_FALSE(Mapped(ZOLPROXY_PATH)) << "the last FreeLibrary left the module mapped";
}

}  // namespace
}  // namespace zoltest
