// AdviseSink and UnadviseSink on proxies, and the sinks' Notify calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/interface_kind.h"
#include "core/registry.h"
#include "notify/callback_manager.h"
#include "notify_fixture.h"

namespace zoltest {
namespace {

using Calls = std::vector<std::vector<uint32_t>>;

class NotifyAdviseTest : public NotifyTest {};

TEST_F(NotifyAdviseTest, AnAdviseRegistersTheProxyAndNotifiesItsSink) {
  IPlugin* plugin = Wrap<IPlugin>(0x51, IID_IPlugin);
  TestSink sink;
  uint32_t cookie = 0;
  ASSERT_EQ(plugin->AdviseSink(&sink, 0x77, &cookie), S_OK);
  EXPECT_EQ(cookie, 1u);

  std::vector<Request> sent = SentOf(7, 0);
  ASSERT_EQ(sent.size(), 1u);
  const Request& r = sent[0];
  EXPECT_EQ(r.bytes.size(), 12u + 44);
  EXPECT_EQ(std::memcmp(&r.bytes[12], &IID_IPlugin, 16), 0);
  EXPECT_EQ(r.Word(28), 12u);
  EXPECT_EQ(Bytes(r.bytes.begin() + 32, r.bytes.begin() + 44), Bytes(12, 0));
  EXPECT_EQ(r.Word(44), 0x51u);
  EXPECT_EQ(r.Word(48), cookie);
  EXPECT_EQ(r.Word(52), 0x77u);

  WaitReply reply;
  reply.entries = {{cookie, {0xF1, 0xF2, 0xF3}}};
  ASSERT_TRUE(driver.Deliver(reply));
  EXPECT_EQ(sink.calls(), (Calls{{0xF1, 0xF2, 0x77}}));

  EXPECT_EQ(plugin->UnadviseSink(cookie), S_OK);
  EXPECT_EQ(plugin->UnadviseSink(cookie), E_FAIL);
  EXPECT_EQ(plugin->UnadviseSink(0), S_OK);
  plugin->Release();
  EXPECT_EQ(sink.unknownCalls(), 0);  // the library holds no reference on a sink
}

TEST_F(NotifyAdviseTest, NothingReachesASinkOnceItsUnadviseReturned) {
  IPlugin* first = Wrap<IPlugin>(1, IID_IPlugin);
  IPlugin* second = Wrap<IPlugin>(2, IID_IPlugin);
  TestSink sink;  // advised on both proxies
  uint32_t one = 0, two = 0;
  ASSERT_EQ(first->AdviseSink(&sink, 1, &one), S_OK);
  ASSERT_EQ(second->AdviseSink(&sink, 2, &two), S_OK);
  EXPECT_NE(one, two);

  // The first Notify has another thread unadvise the second proxy: the rest
  // of this very reply brings it nothing.
  sink.onNotify = [&](uint32_t, uint32_t, uint32_t value) {
    if (value != 1 || sink.calls().size() != 1) return;
    std::thread other([&] { EXPECT_EQ(second->UnadviseSink(two), S_OK); });
    other.join();
  };
  WaitReply reply;
  reply.entries = {{one, {10, 0}}, {two, {20, 0}}, {one, {11, 0}}, {two, {21, 0}}};
  ASSERT_TRUE(driver.Deliver(reply));
  EXPECT_EQ(sink.calls(), (Calls{{10, 0, 1}, {11, 0, 1}}));

  // The other advise of the same sink goes on working.
  reply.entries = {{two, {22, 0}}, {one, {12, 0}}};
  ASSERT_TRUE(driver.Deliver(reply));
  EXPECT_EQ(sink.calls().back(), (std::vector<uint32_t>{12, 0, 1}));
  EXPECT_EQ(sink.calls().size(), 3u);

  second->Release();
  first->Release();
}

TEST_F(NotifyAdviseTest, TheLastReleaseWithdrawsWhatTheClientLeft) {
  IPlugin* keeper = Wrap<IPlugin>(9, IID_IPlugin);  // keeps the worker running
  IPlugin* plugin = Wrap<IPlugin>(3, IID_IPlugin);
  TestSink sink;
  uint32_t one = 0, two = 0;
  ASSERT_EQ(plugin->AdviseSink(&sink, 1, &one), S_OK);
  ASSERT_EQ(plugin->AdviseSink(&sink, 2, &two), S_OK);
  EXPECT_EQ(plugin->AddRef(), 2u);
  device.ClearRecords();
  EXPECT_EQ(plugin->Release(), 1u);
  EXPECT_TRUE(SentOf(7, 1).empty());  // not the last reference

  device.ClearRecords();
  EXPECT_EQ(plugin->Release(), 0u);
  std::vector<Request> sent = SentOf(7, 1);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Word(12), kIdBase + one);
  EXPECT_EQ(sent[1].Word(12), kIdBase + two);
  std::vector<Request> all = device.requests();
  auto release = std::find_if(all.begin(), all.end(),
                              [](const Request& r) { return r.interfaceCode() == 0xC3 && r.handle() == 3; });
  auto unregister =
      std::find_if(all.begin(), all.end(), [](const Request& r) { return r.interfaceCode() == 7 && r.method() == 1; });
  EXPECT_LT(unregister - all.begin(), release - all.begin());  // withdrawn before the remote Release

  WaitReply reply;
  reply.entries = {{one, {1, 1}}, {two, {2, 2}}};
  ASSERT_TRUE(driver.Deliver(reply));
  EXPECT_TRUE(sink.calls().empty());
  keeper->Release();
}

// Two threads dropping the last two references at once: the one whose
// decrement ends the proxy withdraws its advise, before its remote Release,
// and nothing reaches the sink afterwards.
TEST_F(NotifyAdviseTest, OfTwoLastReleasesAtOnceOneWithdrawsTheAdvises) {
  IPlugin* keeper = Wrap<IPlugin>(9, IID_IPlugin);  // keeps the worker running
  IPlugin* plugin = Wrap<IPlugin>(3, IID_IPlugin);
  TestSink sink;
  uint32_t cookie = 0;
  ASSERT_EQ(plugin->AdviseSink(&sink, 1, &cookie), S_OK);
  ASSERT_EQ(plugin->AddRef(), 2u);
  auto releaseOfPlugin = [](const Request& r) {
    return r.interfaceCode() == 0xC3 && r.method() == 2 && r.handle() == 3;
  };
  driver.HoldAlso(releaseOfPlugin);
  device.ClearRecords();
  std::thread a([&] { plugin->Release(); });
  ASSERT_TRUE(device.WaitForHeldWhere(releaseOfPlugin));
  std::thread b([&] { plugin->Release(); });
  ASSERT_TRUE(device.WaitForRequests(2));  // b's first request: its withdrawal, or its remote Release
  driver.HoldAlso(nullptr);
  while (device.HeldCount(releaseOfPlugin) > 0) device.CompleteHeldWhere(releaseOfPlugin, Answer::Words({1, 0}));
  a.join();
  b.join();

  std::vector<Request> sent = SentOf(7, 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Word(12), kIdBase + cookie);
  EXPECT_EQ(zol::FindProxy(3, zol::kKindPlugin), nullptr);
  WaitReply reply;
  reply.entries = {{cookie, {1, 1}}};
  ASSERT_TRUE(driver.Deliver(reply));
  EXPECT_TRUE(sink.calls().empty());
  keeper->Release();
}

// Notify runs on the worker thread and may call straight back in: counting,
// new proxies, even the release that withdraws its own advise and stops the
// worker it runs on.
TEST_F(NotifyAdviseTest, ASinkMayCallBackIntoTheLibrary) {
  IPlugin* plugin = Wrap<IPlugin>(4, IID_IPlugin);
  TestSink sink;
  uint32_t cookie = 0;
  ASSERT_EQ(plugin->AdviseSink(&sink, 5, &cookie), S_OK);
  ASSERT_TRUE(driver.WaitForWorker());
  const int left = device.openConnections() - 2;  // the plug-in's channel and the worker's go
  sink.onNotify = [&](uint32_t, uint32_t, uint32_t) {
    EXPECT_EQ(plugin->AddRef(), 2u);
    EXPECT_EQ(plugin->Release(), 1u);
    void* other = nullptr;
    ASSERT_EQ(zol::GetProxy(77, IID_IPlugin, &other), S_OK);
    uint32_t more = 0;
    EXPECT_EQ(static_cast<IPlugin*>(other)->AdviseSink(&sink, 6, &more), S_OK);
    static_cast<IPlugin*>(other)->Release();
    EXPECT_EQ(plugin->Release(), 0u);  // the last proxy: its advise goes, the worker is stopped
  };
  WaitReply reply;
  reply.entries = {{cookie, {1, 2}}, {cookie, {3, 4}}};
  ASSERT_TRUE(driver.Complete(reply));
  ASSERT_TRUE(device.WaitForOpenConnections(left));  // the worker closed its channel and ended
  EXPECT_EQ(sink.calls(), (Calls{{1, 2, 5}}));
  EXPECT_EQ(SentOf(7, 4).size(), 1u);
  EXPECT_EQ(SentOf(7, 1).size(), 2u);
  EXPECT_EQ(zol::RunningManagerCount(), 0);
  EXPECT_EQ(zol::RegisteredProxyCount(), 1);  // the manager alone
}

}  // namespace
}  // namespace zoltest
