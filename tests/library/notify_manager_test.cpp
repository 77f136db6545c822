// The callback manager: acquisition, references, the slot table, the
// worker's start and stop, keep-alive and the per-registration requests.
#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/registry.h"
#include "notify/callback_manager.h"
#include "notify/callback_manager_proxy.h"
#include "notify_fixture.h"

namespace zoltest {
namespace {

using zol::CallbackManagerProxy;

bool IsStop(const Request& r) { return r.interfaceCode() == 7 && r.method() == 4; }

// Polls a condition another thread brings about, for a few seconds at most.
template <class Condition>
bool Eventually(Condition done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

class NotifyManagerTest : public NotifyTest {
 protected:
  static CallbackManagerProxy* Proxy(ICallbackManager* m) { return static_cast<CallbackManagerProxy*>(m); }
  // Unregisters and lets one worker pass clear what was busy.
  void UnregisterAll(ICallbackManager* m, uint32_t first, uint32_t last) {
    for (uint32_t c = first; c <= last; ++c) EXPECT_EQ(m->Unregister(c), S_OK) << c;
    EXPECT_TRUE(driver.Deliver(WaitReply{}));
  }
};

TEST_F(NotifyManagerTest, TheModuleAndEveryProxyHoldCountedReferences) {
  ICallbackManager* m = Manager();
  EXPECT_EQ(zol::RemoteHandleOf(m), kManagerHandle);
  EXPECT_EQ(Proxy(m)->refs(), 2);  // the module's and this one
  IPlugin* plugin = Wrap<IPlugin>(5, IID_IPlugin);
  EXPECT_EQ(Proxy(m)->refs(), 3);
  plugin->Release();
  EXPECT_EQ(Proxy(m)->refs(), 2);
  EXPECT_EQ(m->Release(), 1u);
  EXPECT_EQ(zol::RegisteredProxyCount(), 1);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);  // the manager counts 1, through its entry

  // After detach a new manager is made through the tag, which is not asked again.
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  EXPECT_EQ(zol::RegisteredProxyCount(), 0);
  EXPECT_EQ(device.openConnections(), 0);
  device.ClearRecords();
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  std::vector<Request> asked = SentOf(0xC3, 0);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].handle(), zol::CallbackManagerTag());
  EXPECT_EQ(asked[0].bytes.size(), 36u);
  EXPECT_EQ(std::memcmp(&asked[0].bytes[12], &IID_ICallbackManager, 16), 0);
  EXPECT_EQ(asked[0].Word(32), 1u);  // presented as IUnknown
  EXPECT_EQ(zol::RegisteredProxyCount(), 1);
}

TEST_F(NotifyManagerTest, WithoutAManagerProxiesStillWorkButCannotAdvise) {
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  driver.Override([](const Request& r) -> std::optional<Answer> {
    if (r.interfaceCode() == 0xC3 && r.method() == 0) return Answer::Words({static_cast<uint32_t>(E_NOINTERFACE), 0});
    return std::nullopt;
  });
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  ICallbackManager* m = reinterpret_cast<ICallbackManager*>(1);
  EXPECT_EQ(zol::GetCallbackManager(&m), E_NOINTERFACE);
  EXPECT_EQ(m, nullptr);

  IPlugin* plugin = Wrap<IPlugin>(5, IID_IPlugin);
  EXPECT_EQ(zol::RegisteredProxyCount(), 1);  // the plug-in alone
  TestSink sink;
  uint32_t cookie = 99;
  EXPECT_EQ(plugin->AdviseSink(&sink, 1, &cookie), E_FAIL);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(plugin->UnadviseSink(1), E_FAIL);
  EXPECT_EQ(plugin->AdviseSink(&sink, 1, nullptr), E_POINTER);
  plugin->Release();

  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  driver.Override(nullptr);
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
}

TEST_F(NotifyManagerTest, CookiesRunFromOneAndTheTableGrowsBySixteen) {
  ICallbackManager* m = Manager();
  for (uint32_t expected = 1; expected <= 31; ++expected) ASSERT_EQ(RegisterRecorded(m), expected);
  EXPECT_EQ(Proxy(m)->capacity(), 32u);
  EXPECT_EQ(RegisterRecorded(m), 32u);
  EXPECT_EQ(Proxy(m)->capacity(), 48u);
  EXPECT_EQ(RegisterRecorded(m), 33u);
  UnregisterAll(m, 1, 33);
  m->Release();
}

TEST_F(NotifyManagerTest, TheFreeSlotSearchGoesOnFromTheCursor) {
  ICallbackManager* m = Manager();
  for (uint32_t c = 1; c <= 40; ++c) ASSERT_EQ(RegisterRecorded(m), c);
  ASSERT_EQ(m->Unregister(5), S_OK);
  ASSERT_TRUE(driver.Deliver(WaitReply{}));  // the flush clears slot 5
  EXPECT_EQ(RegisterRecorded(m), 41u);
  for (uint32_t c = 42; c <= 47; ++c) ASSERT_EQ(RegisterRecorded(m), c);
  EXPECT_EQ(RegisterRecorded(m), 5u);  // wrapped round to the free slot instead of growing
  EXPECT_EQ(Proxy(m)->capacity(), 48u);
  UnregisterAll(m, 1, 47);
  m->Release();
}

TEST_F(NotifyManagerTest, RegisterSendsTheFilledBlockAndKeepsTheDriversId) {
  ICallbackManager* m = Manager();
  void* const context = reinterpret_cast<void*>(0xC0C0);
  SlotRecorder::OnCall([](uint32_t reason, CallbackSlot*, void* data) {
    if (reason == ReasonRegister) std::memcpy(data, "blk", 3);
  });
  uint32_t cookie = 0;
  ASSERT_EQ(m->Register(0xAB, context, 0x55, 0x66, &cookie, &IID_IPluginPort, SlotRecorder::Callback, 6), S_OK);
  EXPECT_EQ(cookie, 1u);

  std::vector<Request> sent = SentOf(7, 0);
  ASSERT_EQ(sent.size(), 1u);
  const Request& r = sent[0];
  EXPECT_EQ(r.bytes.size(), 6u + 44);
  EXPECT_EQ(r.replySize, 8u);
  EXPECT_EQ(r.handle(), kManagerHandle);
  EXPECT_EQ(std::memcmp(&r.bytes[12], &IID_IPluginPort, 16), 0);
  EXPECT_EQ(r.Word(28), 6u);
  EXPECT_EQ(Bytes(r.bytes.begin() + 32, r.bytes.begin() + 38), (Bytes{'b', 'l', 'k', 0, 0, 0}));  // zero-filled
  EXPECT_EQ(r.Word(38), 0xABu);
  EXPECT_EQ(r.Word(42), 1u);
  EXPECT_EQ(r.Word(46), 0x66u);

  std::vector<SlotCall> registered = SlotRecorder::Calls(ReasonRegister);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].index, 1u);
  EXPECT_EQ(registered[0].contextA, context);
  EXPECT_EQ(registered[0].registrationId, 0u);  // not yet asked

  ASSERT_EQ(m->Unregister(cookie), S_OK);
  std::vector<SlotCall> released = SlotRecorder::Calls(ReasonRelease);
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[0].registrationId, kIdBase + 1);
  EXPECT_EQ(released[0].block, registered[0].block);
  ASSERT_TRUE(driver.Deliver(WaitReply{}));
  m->Release();
}

// Both releases at once, on the unregistering thread, whether or not the
// worker has had a reply since the registration.
TEST_F(NotifyManagerTest, UnregisterSendsTheIdAndReleasesTwice) {
  ICallbackManager* m = Manager();
  const uint32_t settled = RegisterRecorded(m);
  ASSERT_TRUE(driver.Deliver(WaitReply{}));
  const uint32_t fresh = RegisterRecorded(m);
  for (uint32_t cookie : {settled, fresh}) {
    SCOPED_TRACE(cookie);
    SlotRecorder::Clear();
    device.ClearRecords();
    ASSERT_EQ(m->Unregister(cookie), S_OK);
    std::vector<Request> sent = SentOf(7, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes.size(), 16u);
    EXPECT_EQ(sent[0].Word(12), kIdBase + cookie);
    std::vector<SlotCall> released = SlotRecorder::Calls(ReasonRelease);
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[1].index, cookie);
    EXPECT_EQ(released[1].thread, GetCurrentThreadId());
    EXPECT_EQ(m->Unregister(cookie), E_FAIL);  // already unregistered
  }
  m->Release();
}

TEST_F(NotifyManagerTest, UnregisterOfCookiesThatNameNothing) {
  ICallbackManager* m = Manager();
  const uint32_t cookie = RegisterRecorded(m);
  device.ClearRecords();
  const struct {
    uint32_t cookie;
    HRESULT expected;
  } cases[] = {{0, S_OK}, {2, E_FAIL}, {32, E_FAIL}, {0xFFFFFFFF, E_FAIL}};
  for (const auto& c : cases) EXPECT_EQ(m->Unregister(c.cookie), c.expected) << c.cookie;
  EXPECT_TRUE(SentOf(7, 1).empty());
  EXPECT_EQ(m->Unregister(cookie), S_OK);
  ASSERT_TRUE(driver.Deliver(WaitReply{}));
  m->Release();
}

TEST_F(NotifyManagerTest, TheFirstRegisterStartsTheWorkerAndTheLastProxyStopsIt) {
  ICallbackManager* m = Manager();
  const int idle = device.openConnections();
  device.ClearRecords();
  const uint32_t cookie = RegisterRecorded(m);
  ASSERT_TRUE(driver.WaitForWorker());
  std::vector<Request> sent = device.requests();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[0].interfaceCode(), 7u);
  EXPECT_EQ(sent[0].method(), 5u);
  EXPECT_EQ(sent[0].bytes.size(), 12u);
  EXPECT_EQ(SentOf(0xDC, 0x80).size(), 1u);
  EXPECT_EQ(SentOf(0xDC, 0x80)[0].bytes.size(), 16u);
  EXPECT_NE(SentOf(0xDC, 0x80)[0].Word(12), 0u);  // the address of the word 0
  EXPECT_EQ(zol::RunningManagerCount(), 1);
  EXPECT_EQ(device.openConnections(), idle + 1);  // the worker's own channel
  EXPECT_NE(SentOf(7, 3)[0].connection, sent[0].connection);

  EXPECT_EQ(m->Unregister(cookie), S_OK);
  device.ClearRecords();
  EXPECT_EQ(m->Release(), 1u);  // at count 2: only the module's reference is left
  sent = device.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].interfaceCode(), 7u);
  EXPECT_EQ(sent[0].method(), 4u);
  EXPECT_EQ(sent[1].interfaceCode(), 0xC3u);
  EXPECT_EQ(sent[1].method(), 2u);
  EXPECT_EQ(zol::RunningManagerCount(), 0);
  EXPECT_EQ(device.openConnections(), idle);  // the worker has closed its channel and ended

  // The next registration starts it again.
  m = Manager();
  device.ClearRecords();
  EXPECT_EQ(RegisterRecorded(m), 2u);
  EXPECT_EQ(SentOf(7, 5).size(), 1u);
  ASSERT_TRUE(driver.WaitForWorker());
  EXPECT_EQ(m->Unregister(2), S_OK);
  m->Release();
}

TEST_F(NotifyManagerTest, KeepAliveIsALocalInterfaceOnTheSameCount) {
  ICallbackManager* m = Manager();
  device.ClearRecords();
  ICallbackManagerKeepAlive* keep = nullptr;
  ASSERT_EQ(m->QueryInterface(IID_ICallbackManagerKeepAlive, reinterpret_cast<void**>(&keep)), S_OK);
  EXPECT_EQ(reinterpret_cast<char*>(keep), reinterpret_cast<char*>(m) + sizeof(void*));
  std::vector<Request> sent = device.requests();
  ASSERT_EQ(sent.size(), 1u);  // only the AddRef
  EXPECT_EQ(sent[0].method(), 1u);
  EXPECT_EQ(Proxy(m)->refs(), 3);
  EXPECT_EQ(keep->AddRef(), 4u);
  EXPECT_EQ(keep->Release(), 3u);

  // Slot 3 of the keep-alive table, called as a C client would.
  using Slot = HRESULT(STDMETHODCALLTYPE*)(void*);
  EXPECT_EQ(reinterpret_cast<Slot>((*reinterpret_cast<void***>(keep))[3])(keep), S_OK);
  EXPECT_EQ(keep->Release(), 2u);
  EXPECT_EQ(m->Release(), 1u);
  EXPECT_EQ(m->Release(), 0xBEEFu);  // would have destroyed it; the module's reference lives on
  EXPECT_EQ(Proxy(m)->refs(), 1);
  device.ClearRecords();
  EXPECT_EQ(m->SendControlRequest(3), S_OK);
  EXPECT_EQ(SentOf(0xDC, 0x80).size(), 1u);

  // Kept alive at detach, the unload pass still ends with the manager gone.
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  EXPECT_EQ(zol::RegisteredProxyCount(), 0);
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));

  // Cleared, the release at count 1 destroys it.
  m = Manager();
  ASSERT_EQ(m->QueryInterface(IID_ICallbackManagerKeepAlive, reinterpret_cast<void**>(&keep)), S_OK);
  keep->SetKeepAlive();
  keep->ClearKeepAlive();
  keep->Release();
  m->Release();
  device.ClearRecords();
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  EXPECT_EQ(zol::RegisteredProxyCount(), 0);
  EXPECT_EQ(SentOf(0xC3, 2).size(), 1u);  // one release, by the module
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
}

TEST_F(NotifyManagerTest, RequestsAddressedToOneRegistration) {
  ICallbackManager* m = Manager();
  const uint32_t c = RegisterRecorded(m);
  ASSERT_TRUE(driver.WaitForWorker());  // its heap buffers are taken before any failure is injected
  const uint32_t id = kIdBase + c;
  const uint8_t abc[3] = {'a', 'b', 'c'};
  auto words = [](std::initializer_list<uint32_t> w) { return WordBytes(w); };
  Bytes block = words({0xDB, 1, kManagerHandle, id, 0x21, 3});
  block.insert(block.end(), abc, abc + 3);
  const Bytes second = words({0x22});
  block.insert(block.end(), second.begin(), second.end());

  const struct {
    const char* name;
    std::function<HRESULT()> call;
    Bytes request;
    uint32_t replySize;
  } cases[] = {
      {"value", [&] { return m->SendToRegistration(c, 0x11); }, words({0xDB, 0, kManagerHandle, id, 0x11}), 8},
      {"block", [&] { return m->SendBlockToRegistration(c, 0x21, 3, abc, 0x22); }, block, 4},
      {"value of 4 bytes", [&] { return m->SendValueToRegistration(c, 0x31, 4, 0xAAAA, 0xBBBB, 0xCCCC); },
       words({0xDB, 2, kManagerHandle, id, 0x31, 4, 0xAAAA, 0xBBBB, 0xCCCC}), 4},
      {"value of 8 bytes", [&] { return m->SendValueToRegistration(c, 0x31, 8, 0xAAAA, 0xBBBB, 0xCCCC); },
       words({0xDB, 2, kManagerHandle, id, 0x31, 8, 0xAAAA, 0xBBBB, 0xBBBB, 0xCCCC}), 4},
      {"value of 16 bytes", [&] { return m->SendValueToRegistration(c, 0x31, 16, 0xAAAA, 0xBBBB, 0xCCCC); },
       words({0xDB, 2, kManagerHandle, id, 0x31, 16, 0xAAAA, 0xBBBB, 0xCCCC, 0, 0xBBBB, 0xCCCC}), 4},
  };
  for (const auto& k : cases) {
    device.ClearRecords();
    EXPECT_EQ(k.call(), S_OK) << k.name;
    std::vector<Request> sent = device.requests();
    ASSERT_EQ(sent.size(), 1u) << k.name;
    EXPECT_EQ(sent[0].bytes, k.request) << k.name;
    EXPECT_EQ(sent[0].replySize, k.replySize) << k.name;
  }

  // Cookies that name no registration send nothing.
  device.ClearRecords();
  EXPECT_EQ(m->SendToRegistration(0, 1), E_FAIL);
  EXPECT_EQ(m->SendBlockToRegistration(c + 1, 1, 3, abc, 2), E_FAIL);
  EXPECT_EQ(m->SendValueToRegistration(500, 1, 4, 1, 2, 3), E_FAIL);
  EXPECT_TRUE(device.requests().empty());

  // The driver's status comes back; a buffer that cannot be had sends nothing.
  device.QueueWords({0x80070057});
  EXPECT_EQ(m->SendValueToRegistration(c, 1, 4, 1, 2, 3), static_cast<HRESULT>(0x80070057));
  device.ClearRecords();
  ZolHostFailHeapAlloc(2);  // the reply buffer
  EXPECT_EQ(m->SendValueToRegistration(c, 1, 4, 1, 2, 3), E_OUTOFMEMORY);
  EXPECT_EQ(m->SendBlockToRegistration(c, 1, 0xFFFFFFF0, abc, 2), E_OUTOFMEMORY);
  EXPECT_TRUE(device.requests().empty());

  // Slot 16, SendControlRequest, called as a C client would.
  using Slot = HRESULT(STDMETHODCALLTYPE*)(void*, uint32_t);
  device.ClearRecords();
  EXPECT_EQ(reinterpret_cast<Slot>((*reinterpret_cast<void***>(m))[16])(m, 9), S_OK);
  ASSERT_EQ(SentOf(0xDC, 0x80).size(), 1u);
  EXPECT_EQ(SentOf(0xDC, 0x80)[0].bytes.size(), 16u);

  EXPECT_EQ(m->Unregister(c), S_OK);
  m->Release();
}

TEST_F(NotifyManagerTest, ARegistrationThatCannotBeSentGivesItsSlotBack) {
  ICallbackManager* m = Manager();
  ASSERT_EQ(RegisterRecorded(m), 1u);
  ASSERT_TRUE(driver.WaitForWorker());  // its buffers are taken; the next heap request is ours
  device.ClearRecords();
  SlotRecorder::Clear();
  uint32_t cookie = 7;
  ZolHostFailHeapAlloc(1);
  EXPECT_EQ(m->Register(1, nullptr, 0, 0, &cookie, &IID_IPlugin, SlotRecorder::Callback, 4), E_OUTOFMEMORY);
  EXPECT_EQ(cookie, 0u);
  EXPECT_TRUE(SentOf(7, 0).empty());
  ASSERT_EQ(SlotRecorder::Calls().size(), 2u);  // its register is paired with a release
  EXPECT_EQ(SlotRecorder::Calls()[1].reason, static_cast<uint32_t>(ReasonRelease));
  EXPECT_EQ(m->Unregister(2), E_FAIL);  // slot 2 is free again

  cookie = 7;
  EXPECT_EQ(m->Register(1, nullptr, 0, 0, &cookie, &IID_IPlugin, SlotRecorder::Callback, 0xFFFFFFF0), E_OUTOFMEMORY);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(m->Register(1, nullptr, 0, 0, nullptr, &IID_IPlugin, SlotRecorder::Callback, 4), E_POINTER);

  EXPECT_EQ(m->Unregister(1), S_OK);
  m->Release();
}

// A start that comes in while a stop is on its way to the driver goes out
// after it, so the late stop cannot end the new worker's first wait; the new
// worker then delivers.
TEST_F(NotifyManagerTest, StartAndStopReachTheDriverInTheOrderTheStateChanged) {
  ICallbackManager* m = Manager();
  const uint32_t cookie = RegisterRecorded(m);
  ASSERT_TRUE(device.WaitForHeldWhere(IsWait));
  driver.HoldAlso(IsStop);
  device.ClearRecords();
  std::thread stopper([&] { EXPECT_EQ(m->StopWorker(), S_OK); });
  ASSERT_TRUE(device.WaitForHeldWhere(IsStop));
  std::thread starter([&] { EXPECT_EQ(m->StartWorker(), S_OK); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(SentOf(7, 5).empty());  // the start waits for the stop
  driver.HoldAlso(nullptr);
  device.PassHeldWhere(IsStop);
  stopper.join();
  starter.join();

  std::vector<uint32_t> order;
  for (const Request& r : device.requests())
    if (r.interfaceCode() == 7 && (r.method() == 4 || r.method() == 5)) order.push_back(r.method());
  EXPECT_EQ(order, (std::vector<uint32_t>{4, 5}));
  WaitReply reply;
  reply.entries = {{cookie, {1, 2}}};
  ASSERT_TRUE(driver.Deliver(reply));
  EXPECT_EQ(SlotRecorder::Calls(ReasonNotify).size(), 1u);
  EXPECT_EQ(zol::RunningManagerCount(), 1);
  EXPECT_EQ(m->Unregister(cookie), S_OK);
  m->Release();
}

// A worker whose wait the driver refuses, unasked, ends; the manager is then
// stopped, and the next registration starts a worker again.
TEST_F(NotifyManagerTest, AWorkerEndedByARefusedWaitIsStartedAgain) {
  ICallbackManager* m = Manager();
  const uint32_t first = RegisterRecorded(m);
  ASSERT_TRUE(driver.Complete(Answer::Words({uint32_t(E_FAIL), 0, 0})));
  EXPECT_TRUE(Eventually([] { return zol::RunningManagerCount() == 0; }));
  device.ClearRecords();
  const uint32_t second = RegisterRecorded(m);
  EXPECT_EQ(SentOf(7, 5).size(), 1u);
  ASSERT_TRUE(device.WaitForHeldWhere(IsWait));
  EXPECT_TRUE(SentOf(7, 4).empty());  // the driver stopped nothing; nothing to undo
  EXPECT_EQ(m->Unregister(first), S_OK);
  EXPECT_EQ(m->Unregister(second), S_OK);
  m->Release();
}

// A start whose thread cannot be had is undone at the driver.
TEST_F(NotifyManagerTest, AStartWithoutItsThreadIsUndone) {
  ICallbackManager* m = Manager();
  device.ClearRecords();
  ZolHostFailCreateThread(1);
  EXPECT_EQ(m->StartWorker(), E_OUTOFMEMORY);
  std::vector<uint32_t> order;
  for (const Request& r : device.requests()) order.push_back(r.method());
  EXPECT_EQ(order, (std::vector<uint32_t>{5, 4}));
  EXPECT_EQ(zol::RunningManagerCount(), 0);
  const uint32_t cookie = RegisterRecorded(m);  // a later registration starts it
  ASSERT_TRUE(device.WaitForHeldWhere(IsWait));
  EXPECT_EQ(m->Unregister(cookie), S_OK);
  m->Release();
}

// A registration no worker would serve is not made: the start's failure,
// the driver's refusal or no thread, is Register's, with nothing sent.
TEST_F(NotifyManagerTest, ARegistrationWithoutAWorkerFailsAsItsStartDid) {
  ICallbackManager* m = Manager();
  const struct {
    const char* name;
    std::function<void()> spoil;
    HRESULT expected;
  } cases[] = {
      {"start refused",
       [this] {
         driver.Override([](const Request& r) -> std::optional<Answer> {
           if (r.interfaceCode() == 7 && r.method() == 5) return Answer::Words({0x80070005u, 0});
           return std::nullopt;
         });
       },
       HRESULT(0x80070005)},
      {"no thread", [] { ZolHostFailCreateThread(1); }, E_OUTOFMEMORY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    device.ClearRecords();
    uint32_t cookie = 7;
    EXPECT_EQ(m->Register(1, nullptr, 0, 0, &cookie, &IID_IPlugin, SlotRecorder::Callback, 4), c.expected);
    EXPECT_EQ(cookie, 0u);
    EXPECT_TRUE(SentOf(7, 0).empty());
    driver.Override(nullptr);
  }
  const uint32_t cookie = RegisterRecorded(m);  // served once a worker can be had
  ASSERT_TRUE(device.WaitForHeldWhere(IsWait));
  EXPECT_EQ(m->Unregister(cookie), S_OK);
  m->Release();
}

// A second started manager, let go while started, stops its worker on the
// way out and no longer counts as running.
TEST_F(NotifyManagerTest, AManagerDestroyedWhileStartedStopsItsWorker) {
  constexpr uint32_t kOther = 0xCB000002;
  ICallbackManager* m = Manager();
  const uint32_t cookie = RegisterRecorded(m);
  void* p = nullptr;
  ASSERT_EQ(zol::GetProxy(kOther, IID_ICallbackManager, &p), S_OK);
  auto* other = static_cast<ICallbackManager*>(p);
  const uint32_t its = RegisterRecorded(other);
  auto waitOf = [](uint32_t handle) {
    return [handle](const Request& r) { return IsWait(r) && r.handle() == handle; };
  };
  ASSERT_TRUE(device.WaitForHeldWhere(waitOf(kOther)));
  ASSERT_EQ(zol::RunningManagerCount(), 2);
  EXPECT_EQ(other->Unregister(its), S_OK);
  device.ClearRecords();
  EXPECT_EQ(other->Release(), 0u);
  std::vector<Request> stops = SentOf(7, 4);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].handle(), kOther);
  EXPECT_EQ(device.requests().back().interfaceCode(), 0xC3u);  // the stop went before the remote Release
  EXPECT_EQ(zol::RunningManagerCount(), 1);

  // The process's own manager, now the only one running, stops as usual.
  EXPECT_EQ(m->Unregister(cookie), S_OK);
  EXPECT_EQ(m->Release(), 1u);
  EXPECT_EQ(zol::RunningManagerCount(), 0);
}

// A manager whose last reference goes inside its own Notify is stopped and
// leaves the registry at once, but its memory stays until its worker is out
// of it: the pass that made the call still ends the Notify and the reply.
// (Under the sanitizers, freeing it sooner or never is the fault.)
TEST_F(NotifyManagerTest, AManagerLetGoInsideItsOwnNotifyOutlivesThatPass) {
  constexpr uint32_t kOther = 0xCB000002;
  void* p = nullptr;
  ASSERT_EQ(zol::GetProxy(kOther, IID_ICallbackManager, &p), S_OK);
  auto* other = static_cast<ICallbackManager*>(p);
  const uint32_t its = RegisterRecorded(other);
  ASSERT_TRUE(device.WaitForHeldWhere([](const Request& r) { return IsWait(r) && r.handle() == kOther; }));
  std::atomic<ULONG> left{~0u};
  SlotRecorder::OnCall([&](uint32_t reason, CallbackSlot*, void*) {
    if (reason != ReasonNotify) return;
    EXPECT_EQ(other->Unregister(its), S_OK);
    left = other->Release();
  });
  WaitReply reply;
  reply.entries = {{its, {1, 1}}, {its, {2, 2}}};
  ASSERT_TRUE(driver.Complete(reply));
  EXPECT_TRUE(Eventually([&] { return left.load() == 0u; }));
  EXPECT_EQ(SlotRecorder::Calls(ReasonNotify).size(), 1u);  // the rest of the reply is not dispatched
  EXPECT_EQ(SentOf(7, 4).size(), 1u);
  EXPECT_EQ(zol::FindProxyByHandle(kOther), nullptr);
  EXPECT_EQ(zol::RunningManagerCount(), 0);
}

// A stop keeps what the driver had already delivered: the reply the worker
// holds when the stop goes out is dispatched before the worker leaves.
TEST_F(NotifyManagerTest, AStopDispatchesTheReplyAlreadyDelivered) {
  ICallbackManager* m = Manager();
  const uint32_t cookie = RegisterRecorded(m);
  ASSERT_TRUE(device.WaitForHeldWhere(IsWait));
  // The worker is inside a callback of its reply when the stop is sent.
  std::atomic<bool> inCallback{false}, stopSent{false};
  SlotRecorder::OnCall([&](uint32_t reason, CallbackSlot*, void*) {
    if (reason != ReasonNotify || inCallback.exchange(true)) return;
    while (!stopSent) std::this_thread::yield();
  });
  WaitReply reply;
  reply.entries = {{cookie, {1, 0}}, {cookie, {2, 0}}};
  ASSERT_TRUE(driver.Complete(reply));
  ASSERT_TRUE(Eventually([&] { return inCallback.load(); }));
  std::thread stopper([&] { EXPECT_EQ(m->StopWorker(), S_OK); });
  ASSERT_TRUE(Eventually([&] { return !SentOf(7, 4).empty(); }));
  stopSent = true;
  stopper.join();
  EXPECT_EQ(SlotRecorder::Calls(ReasonNotify).size(), 2u);
  EXPECT_EQ(m->Unregister(cookie), S_OK);
  m->Release();
}

// Only the manager's own worker thread runs the loop.
TEST_F(NotifyManagerTest, RunWorkerOnAClientThreadIsRefused) {
  ICallbackManager* m = Manager();
  device.ClearRecords();
  const int open = device.openConnections();
  EXPECT_EQ(m->RunWorker(), E_FAIL);
  EXPECT_TRUE(device.requests().empty());
  EXPECT_EQ(device.openConnections(), open);
  m->Release();
}

// Replies that stop short of what a registration needs, and an Unregister
// that overtakes its Register.
TEST_F(NotifyManagerTest, ARegistrationWithoutItsIdIsNoRegistration) {
  ICallbackManager* m = Manager();
  const uint32_t keeper = RegisterRecorded(m);
  driver.Override([](const Request& r) -> std::optional<Answer> {
    if (r.interfaceCode() == 7 && r.method() == 0) return Answer::Short(WordBytes({S_OK, 0x1234}), 4);
    return std::nullopt;
  });
  SlotRecorder::Clear();
  uint32_t cookie = 7;
  EXPECT_EQ(m->Register(1, nullptr, 0, 0, &cookie, &IID_IPlugin, SlotRecorder::Callback, 4), E_FAIL);
  EXPECT_EQ(cookie, 0u);
  ASSERT_EQ(SlotRecorder::Calls().size(), 2u);  // its register is paired with a release
  EXPECT_EQ(SlotRecorder::Calls()[1].reason, static_cast<uint32_t>(ReasonRelease));
  EXPECT_EQ(m->Unregister(keeper + 1), E_FAIL);  // its slot is free again
  driver.Override(nullptr);
  EXPECT_EQ(m->Unregister(keeper), S_OK);
  m->Release();
}

TEST_F(NotifyManagerTest, AnUnregisterOvertakingItsRegisterWithdrawsTheDriversId) {
  ICallbackManager* m = Manager();
  const uint32_t keeper = RegisterRecorded(m);
  ASSERT_TRUE(device.WaitForHeldWhere(IsWait));
  auto isRegister = [](const Request& r) { return r.interfaceCode() == 7 && r.method() == 0; };
  driver.HoldAlso(isRegister);
  device.ClearRecords();
  uint32_t cookie = 7;
  HRESULT registered = E_UNEXPECTED;
  std::thread registering(
      [&] { registered = m->Register(1, nullptr, 0, 0, &cookie, &IID_IPlugin, SlotRecorder::Callback, 4); });
  ASSERT_TRUE(device.WaitForHeldWhere(isRegister));
  const uint32_t taken = keeper + 1;  // the slot the held registration took
  EXPECT_EQ(m->Unregister(taken), S_OK);
  EXPECT_TRUE(SentOf(7, 1).empty());  // it has no id to send yet
  driver.HoldAlso(nullptr);
  device.CompleteHeldWhere(isRegister, Answer::Words({S_OK, 0x4321}));
  registering.join();
  EXPECT_EQ(registered, E_FAIL);
  EXPECT_EQ(cookie, 0u);
  std::vector<Request> withdrawn = SentOf(7, 1);
  ASSERT_EQ(withdrawn.size(), 1u);
  EXPECT_EQ(withdrawn[0].Word(12), 0x4321u);
  EXPECT_EQ(m->Unregister(keeper), S_OK);
  m->Release();
}

}  // namespace
}  // namespace zoltest
