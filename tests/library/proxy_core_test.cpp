// The common proxy and the registry: remote IUnknown requests, GetProxy,
// RemoteHandleOf and the unload pass.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "core/interface_kind.h"
#include "core/proxy.h"
#include "core/registry.h"
#include "library_fixture.h"

namespace zoltest {
namespace {

using zol::GetProxy;
using zol::LiveObjectCount;
using zol::RemoteHandleOf;

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes GuidBytes(const GUID& g) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&g);
  return Bytes(p, p + 16);
}

class ProxyCoreTest : public LibraryTest {};

TEST_F(ProxyCoreTest, AddRefAndReleaseForwardWithTheInterfaceKind) {
  IPlugin* plugin = Wrap<IPlugin>(0x42, IID_IPlugin);
  device.ClearRecords();
  device.QueueWords({2, 0});
  EXPECT_EQ(plugin->AddRef(), 2u);
  device.QueueWords({1, 0});
  EXPECT_EQ(plugin->Release(), 1u);
  auto sent = device.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, WordBytes({0xC3, 1, 0x42, 3}));
  EXPECT_EQ(sent[1].bytes, WordBytes({0xC3, 2, 0x42, 3}));
  for (const Request& r : sent) EXPECT_EQ(r.replySize, 8u);
  EXPECT_EQ(plugin->Release(), 0u);
}

TEST_F(ProxyCoreTest, GetProxyReusesTheRegisteredProxyWithoutARequest) {
  IPlugin* first = Wrap<IPlugin>(7, IID_IPlugin);
  device.ClearRecords();
  int opensBefore = static_cast<int>(device.opens().size());
  IPlugin* second = Wrap<IPlugin>(7, IID_IPlugin);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(device.requests().empty());
  EXPECT_EQ(static_cast<int>(device.opens().size()), opensBefore);
  EXPECT_EQ(first->Release(), 1u);
  EXPECT_EQ(first->Release(), 0u);
}

TEST_F(ProxyCoreTest, OneHandleSeenThroughTwoInterfacesHasTwoProxies) {
  IPlugin* first = Wrap<IPlugin>(7, IID_IPlugin);
  IPlugin2* second = Wrap<IPlugin2>(7, IID_IPlugin2);
  EXPECT_NE(static_cast<void*>(first), static_cast<void*>(second));
  EXPECT_EQ(zol::FindProxy(7, zol::kKindPlugin), first);
  EXPECT_EQ(zol::FindProxy(7, zol::kKindPlugin2), second);
  EXPECT_EQ(zol::FindProxyByHandle(7), first);  // the first registered, whatever its kind
  first->Release();
  EXPECT_EQ(zol::FindProxyByHandle(7), second);
  second->Release();
}

TEST_F(ProxyCoreTest, InterfacesWithoutAProxyClassAreRefused) {
  const GUID kind12 = {0x06E11A40, 0xCD6D, 0x11D1, {0xB2, 0x57, 0x00, 0xA0, 0x24, 0xD1, 0x3C, 0xE1}};
  const GUID foreign = {0x12345678, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  for (const GUID* iid : {&IID_IPluginNotifySink, &kind12, &foreign}) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(GetProxy(5, *iid, &out), E_FAIL);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(zol::InterfaceKindOf(kind12), 12);
  EXPECT_EQ(zol::InterfaceKindOf(foreign), 20);
  EXPECT_TRUE(device.requests().empty());
}

TEST_F(ProxyCoreTest, AHandleOfZeroStillYieldsAProxy) {
  IPlugin* plugin = Wrap<IPlugin>(0, IID_IPlugin);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(RemoteHandleOf(plugin), 0u);
  plugin->Release();
}

TEST_F(ProxyCoreTest, WithoutTheDeviceCreationFailsAndLeavesNothingBehind) {
  LONG live = LiveObjectCount;
  int32_t registered = zol::RegisteredProxyCount();
  device.RefuseOpens(true);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(GetProxy(9, IID_IPlugin, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(LiveObjectCount, live);
  EXPECT_EQ(zol::RegisteredProxyCount(), registered);
}

TEST_F(ProxyCoreTest, RemoteHandleOfAnswersZeroForNullAndForeignPointers) {
  IPlugin* plugin = Wrap<IPlugin>(0x77, IID_IPlugin);
  int notAProxy = 0;
  EXPECT_EQ(RemoteHandleOf(plugin), 0x77u);
  EXPECT_EQ(RemoteHandleOf(nullptr), 0u);
  EXPECT_EQ(RemoteHandleOf(&notAProxy), 0u);
  plugin->Release();
}

TEST_F(ProxyCoreTest, QueryInterfaceRoundTripsEvenForTheProxysOwnInterface) {
  IPlugin* plugin = Wrap<IPlugin>(0x10, IID_IPlugin);
  device.ClearRecords();
  device.QueueWords({0, 0x10});  // the driver answers the same object
  void* again = nullptr;
  EXPECT_EQ(plugin->QueryInterface(IID_IPlugin, &again), S_OK);
  EXPECT_EQ(again, plugin);
  auto sent = device.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, Concat(Concat(WordBytes({0xC3, 0, 0x10}), GuidBytes(IID_IPlugin)), WordBytes({0, 3})));
  EXPECT_EQ(sent[0].replySize, 8u);
  plugin->Release();
  plugin->Release();
}

TEST_F(ProxyCoreTest, QueryInterfaceForIUnknownKeepsItsRequestAndTheReference) {
  IPlugin* plugin = Wrap<IPlugin>(0x10, IID_IPlugin);
  device.ClearRecords();
  device.QueueWords({0, 0x10});
  void* out = nullptr;
  EXPECT_EQ(plugin->QueryInterface(IID_IUnknown, &out), S_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, static_cast<void*>(plugin));  // the object's identity, not the interface
  auto sent = device.requests();
  ASSERT_EQ(sent.size(), 1u);  // the reference the reply gave is the identity's: nothing given back
  EXPECT_EQ(sent[0].bytes, Concat(Concat(WordBytes({0xC3, 0, 0x10}), GuidBytes(IID_IUnknown)), WordBytes({0, 3})));
  static_cast<IUnknown*>(out)->Release();
  plugin->Release();
}

TEST_F(ProxyCoreTest, QueryInterfaceRefusedByTheDriverPassesItsStatus) {
  IPlugin* plugin = Wrap<IPlugin>(0x10, IID_IPlugin);
  device.ClearRecords();
  device.QueueWords({static_cast<uint32_t>(E_NOINTERFACE), 0x99});
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(plugin->QueryInterface(IID_IPluginPort, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(device.requests().size(), 1u);
  device.Queue(Answer::Failed());  // a transfer that fails reads as a failure status
  EXPECT_EQ(plugin->QueryInterface(IID_IPluginPort, &out), E_FAIL);
  plugin->Release();
}

// The driver reports its object gone while the client still holds two
// references: the proxy stays usable until the client lets go.
TEST_F(ProxyCoreTest, ADriverCountOfZeroDoesNotDestroyAProxyStillHeld) {
  IPlugin* plugin = Wrap<IPlugin>(3, IID_IPlugin);
  Wrap<IPlugin>(3, IID_IPlugin);
  Wrap<IPlugin>(3, IID_IPlugin);
  device.QueueWords({0, 0});
  EXPECT_EQ(plugin->Release(), 2u);
  EXPECT_EQ(RemoteHandleOf(plugin), 3u);
  EXPECT_EQ(plugin->Release(), 1u);
  EXPECT_EQ(plugin->Release(), 0u);
  EXPECT_EQ(RemoteHandleOf(plugin), 0u);
}

TEST_F(ProxyCoreTest, DestroyingAProxyClosesItsOwnChannel) {
  int before = device.openConnections();
  IPlugin* a = Wrap<IPlugin>(1, IID_IPlugin);
  IPlugin* b = Wrap<IPlugin>(2, IID_IPlugin);
  EXPECT_EQ(device.openConnections(), before + 2);  // one channel per proxy
  a->Release();
  b->Release();
  EXPECT_EQ(device.openConnections(), before);
}

TEST_F(ProxyCoreTest, UnloadGivesBackEveryLeakedReference) {
  IPlugin* twice = Wrap<IPlugin>(0x21, IID_IPlugin);
  Wrap<IPlugin>(0x21, IID_IPlugin);
  Wrap<IPlugin>(0x22, IID_IPlugin);
  device.ClearRecords();
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  int releases21 = 0, releases22 = 0;
  for (const Request& r : device.requests()) {
    if (r.interfaceCode() != 0xC3 || r.method() != 2) continue;
    releases21 += r.handle() == 0x21;
    releases22 += r.handle() == 0x22;
  }
  EXPECT_EQ(releases21, 2);
  EXPECT_EQ(releases22, 1);
  EXPECT_EQ(zol::RegisteredProxyCount(), 0);
  (void)twice;
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));  // for TearDown
}

// Several client threads creating, sharing and releasing proxies at once:
// the registry stays consistent and ends empty of them.
TEST_F(ProxyCoreTest, ConcurrentCreationAndReleaseKeepTheRegistryConsistent) {
  device.SetResponder([](const Request& r) -> std::optional<Answer> {
    if (r.interfaceCode() == 0xC3) return Answer::Words({1, 0});  // counts never reach 0
    return std::nullopt;
  });
  int32_t before = zol::RegisteredProxyCount();
  IPlugin* shared = Wrap<IPlugin>(0x500, IID_IPlugin);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        void* own = nullptr;
        void* again = nullptr;
        if (FAILED(GetProxy(0x1000 + t * 1000 + i, IID_IPlugin, &own))) continue;
        GetProxy(0x500, IID_IPlugin, &again);  // the shared one, one more reference
        EXPECT_EQ(RemoteHandleOf(own), uint32_t(0x1000 + t * 1000 + i));
        static_cast<IPlugin*>(again)->Release();
        static_cast<IPlugin*>(own)->Release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(static_cast<zol::Proxy<IPlugin>*>(shared)->refs(), 1);
  shared->Release();
  EXPECT_EQ(zol::RegisteredProxyCount(), before);
}

// Two threads wrapping the same handle at once end with one proxy: the one
// registered second goes again, and its driver reference becomes a local
// reference of the first.
TEST_F(ProxyCoreTest, ConcurrentWrapsOfOneHandleShareOneProxy) {
  // Each construction takes a reference to the callback manager: hold those
  // so that both threads are inside creation together.
  device.HoldWhen([](const Request& r) { return r.interfaceCode() == 0xC3 && r.method() == 1 && r.Word(12) == 8; });
  void* first = nullptr;
  void* second = nullptr;
  std::thread a([&] { EXPECT_EQ(GetProxy(0x77, IID_IPlugin, &first), S_OK); });
  ASSERT_TRUE(device.WaitForHeld(1));
  std::thread b([&] { EXPECT_EQ(GetProxy(0x77, IID_IPlugin, &second), S_OK); });
  if (!device.WaitForHeld(2)) {
    device.HoldWhen(nullptr);
    device.CompleteHeld(Answer::Words({2, 0}));
    a.join(), b.join();
    GTEST_SKIP() << "no callback manager in this process: creation is not held";
  }
  device.HoldWhen(nullptr);
  device.CompleteHeld(Answer::Words({2, 0}));
  a.join();
  device.CompleteHeld(Answer::Words({3, 0}));
  b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(static_cast<zol::Proxy<IPlugin>*>(first)->refs(), 2);
  EXPECT_EQ(zol::FindProxy(0x77, zol::kKindPlugin), first);
  for (const Request& r : device.requests())  // the dropped proxy gave nothing back
    EXPECT_FALSE(r.interfaceCode() == 0xC3 && r.method() == 2 && r.handle() == 0x77);
  static_cast<IPlugin*>(first)->Release();
  static_cast<IPlugin*>(first)->Release();
}

// A proxy is complete before any other thread can find it: a second thread
// asking for the same handle while the first one's channel is still opening
// gets a working proxy, whether that open then succeeds or fails.
TEST_F(ProxyCoreTest, AProxyIsNeverFoundBeforeItsChannelIsOpen) {
  for (bool firstOpens : {true, false}) {
    SCOPED_TRACE(firstOpens ? "the first open succeeds" : "the first open fails");
    const uint32_t handle = firstOpens ? 0x3100 : 0x3200;
    const int32_t registered = zol::RegisteredProxyCount();
    device.HoldOpens(1);
    void* first = nullptr;
    HRESULT firstResult = E_UNEXPECTED;
    std::thread a([&] { firstResult = GetProxy(handle, IID_IPlugin, &first); });
    ASSERT_TRUE(device.WaitForHeldOpens());
    void* second = nullptr;
    ASSERT_EQ(GetProxy(handle, IID_IPlugin, &second), S_OK);
    EXPECT_NE(static_cast<zol::Proxy<IPlugin>*>(second)->channel(), INVALID_HANDLE_VALUE);
    device.ReleaseOpen(firstOpens);
    a.join();
    if (firstOpens) {
      EXPECT_EQ(firstResult, S_OK);
      EXPECT_EQ(first, second);  // the proxy built second went again, unseen
      EXPECT_EQ(static_cast<zol::Proxy<IPlugin>*>(second)->refs(), 2);
    } else {
      EXPECT_EQ(firstResult, E_FAIL);
      EXPECT_EQ(first, nullptr);
      EXPECT_EQ(static_cast<zol::Proxy<IPlugin>*>(second)->refs(), 1);
    }
    EXPECT_EQ(zol::RegisteredProxyCount(), registered + 1);
    EXPECT_EQ(zol::FindProxy(handle, zol::kKindPlugin), second);
    device.ClearRecords();
    while (static_cast<IPlugin*>(second)->Release() != 0) {
    }
    EXPECT_EQ(zol::RegisteredProxyCount(), registered);
    for (const Request& r : device.requests()) EXPECT_NE(r.connection, 0);  // every release reached the driver
  }
}

// A success that stops short of the handle it announces wraps nothing.
TEST_F(ProxyCoreTest, AQueryInterfaceReplyWithoutItsHandleFails) {
  IPlugin* plugin = Wrap<IPlugin>(0x44, IID_IPlugin);
  const int32_t registered = zol::RegisteredProxyCount();
  device.Queue(Answer::Short(WordBytes({S_OK, 0x45}), 4));
  void* out = plugin;
  EXPECT_EQ(plugin->QueryInterface(IID_IPlugin2, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(zol::RegisteredProxyCount(), registered);
  plugin->Release();
}

// An object whose Release never reaches 0 must not hold the unload pass.
struct Stubborn : IUnknown {
  std::atomic<LONG> refs{1};
  int releases = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return ++releases, 0xBEEF; }
};

TEST_F(ProxyCoreTest, UnloadEndsEvenWhenAnEntryNeverReleases) {
  Stubborn stubborn;
  ASSERT_TRUE(zol::RegisterProxy(0x99, &stubborn, IID_IPlugin, &stubborn.refs));
  Wrap<IPlugin>(0x98, IID_IPlugin);
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  EXPECT_EQ(zol::RegisteredProxyCount(), 0);
  EXPECT_LE(stubborn.releases, 2);
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
}

// The unload pass and a last Release on another thread (a sink's, on the
// worker) meet on one proxy the client holds once: whichever comes second
// finds the reference gone, so the driver hears one Release, and the proxy
// is freed once, after both are done with it. The device holds the first
// one's remote Release, so the second runs while the first is under way.
TEST_F(ProxyCoreTest, TheUnloadPassAndALastReleaseGiveTheReferenceBackOnce) {
  for (bool passFirst : {true, false}) {
    SCOPED_TRACE(passFirst ? "the pass first" : "the client's Release first");
    IPlugin* plugin = Wrap<IPlugin>(0x31, IID_IPlugin);
    auto isRelease = [](const Request& r) {
      return r.interfaceCode() == 0xC3 && r.method() == 2 && r.handle() == 0x31;
    };
    device.ClearRecords();
    device.HoldWhen(isRelease);
    auto pass = [] { zol::ReleaseAllProxies(); };
    auto client = [plugin] { plugin->Release(); };
    std::thread first(passFirst ? std::function<void()>(pass) : std::function<void()>(client));
    ASSERT_TRUE(device.WaitForHeld(1));
    std::thread second(passFirst ? std::function<void()>(client) : std::function<void()>(pass));
    // A second Release of the reference would be held here too.
    EXPECT_FALSE(device.WaitForHeld(2, 300));
    device.HoldWhen(nullptr);
    while (device.HeldCount() > 0) device.CompleteHeld(Answer::Words({0, 0}));
    first.join();
    second.join();
    EXPECT_EQ(RemoteReleasesOf(0x31), 1);
    EXPECT_EQ(zol::FindProxyByHandle(0x31), nullptr);
    EXPECT_EQ(zol::RegisteredProxyCount(), 0);
    ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));  // the pass took the callback manager too
  }
}

// Several entries of one pair (a proxy dying while its successor was
// entered): GetProxy answers the first live one in the order they were
// entered, never a dying one, and makes no new proxy for it.
TEST_F(ProxyCoreTest, GetProxyPassesOverADyingFirstEntryToTheFirstLiveOne) {
  Stubborn dying, live, later;
  dying.refs = 0;
  for (Stubborn* s : {&dying, &live, &later}) ASSERT_TRUE(zol::RegisterProxy(0x77, s, IID_IPlugin, &s->refs));
  device.ClearRecords();
  void* out = nullptr;
  EXPECT_EQ(GetProxy(0x77, IID_IPlugin, &out), S_OK);
  EXPECT_EQ(out, &live);
  // Once the dying one has left, the live one is first.
  EXPECT_TRUE(zol::UnregisterProxy(0x77, &dying));
  EXPECT_EQ(GetProxy(0x77, IID_IPlugin, &out), S_OK);
  EXPECT_EQ(out, &live);
  EXPECT_EQ(dying.refs, 0);
  EXPECT_EQ(live.refs, 3);
  EXPECT_EQ(later.refs, 1);
  EXPECT_TRUE(device.requests().empty());
  EXPECT_TRUE(device.opens().empty());
  for (Stubborn* s : {&live, &later}) EXPECT_TRUE(zol::UnregisterProxy(0x77, s));
}

}  // namespace
}  // namespace zoltest
