// The driver channel, the wire toolkit (reply rule, size sums, heap buffers)
// and the driver-level requests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "channel/channel.h"
#include "channel/wire.h"
#include "heap.h"
#include "module/module.h"
#include "fake_device.h"
#include "library_fixture.h"
#include "slot_table.h"

namespace zoltest {
namespace {

TEST(ChannelTest, OpensTheDriverPathWithReadWriteAccess) {
  FakeDevice device;
  HANDLE channel;
  ASSERT_TRUE(zol::OpenDriverChannel(&channel));
  ASSERT_EQ(device.opens().size(), 1u);
  OpenCall open = device.opens()[0];
  EXPECT_EQ(open.path, "\\\\.\\KORZOL\\IDriver");
  EXPECT_EQ(open.access, 0xC0000000u);
  EXPECT_EQ(open.share, 2u);
  EXPECT_EQ(open.disposition, 3u);
  EXPECT_EQ(open.flags, 0u);
  EXPECT_TRUE(zol::CloseDriverChannel(channel));
  EXPECT_EQ(device.closes(), 1);
}

TEST(ChannelTest, FallsBackToTheShortNameWithNoAccessButAValidDisposition) {
  FakeDevice fallback(kFallbackPath);
  HANDLE channel;
  ASSERT_TRUE(zol::OpenDriverChannel(&channel));
  ASSERT_EQ(fallback.opens().size(), 1u);
  OpenCall open = fallback.opens()[0];
  EXPECT_EQ(open.path, "\\\\.\\korzol");
  EXPECT_EQ(open.access, 0u);
  EXPECT_EQ(open.share, 0u);
  EXPECT_EQ(open.disposition, 3u);  // 0 would be refused before the name is looked at
  uint8_t request[12] = {}, reply[8];
  zol::Transact(channel, request, 12, reply, 8);
  EXPECT_EQ(fallback.requests().size(), 1u);
  zol::CloseDriverChannel(channel);
}

TEST(ChannelTest, NoDeviceLeavesTheChannelInvalid) {
  HANDLE channel = nullptr;
  EXPECT_FALSE(zol::OpenDriverChannel(&channel));
  EXPECT_EQ(channel, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(zol::CloseDriverChannel(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(zol::CloseDriverChannel(nullptr));
}

TEST(ChannelTest, EveryRequestUsesTheOneControlCode) {
  FakeDevice device;
  HANDLE channel;
  ASSERT_TRUE(zol::OpenDriverChannel(&channel));
  uint8_t request[16] = {0xC5}, reply[8];
  zol::Transact(channel, request, 16, reply, 8);
  zol::GetManagerHandle(channel);
  for (const Request& r : device.requests()) EXPECT_EQ(r.code, 0x77770000u);
  zol::CloseDriverChannel(channel);
}

// What a reply reads as when the transfer failed or came back short.
TEST(ReplyRuleTest, UndeliveredBytesReadAsFallbacksAndCopyNothing) {
  const uint8_t bytes[8] = {1, 0, 0, 0, 7, 0, 0, 0};
  struct Case {
    uint32_t delivered;
    HRESULT status;
    uint32_t value;
    uint32_t copied;
  } cases[] = {
      {0, E_FAIL, 0xAA, 0},  // DeviceIoControl failed
      {3, E_FAIL, 0xAA, 0},  // not even a status word
      {4, 1, 0xAA, 0},       // status only
      {6, 1, 0xAA, 2},       // half a value word: the word is missing, the copy takes what is there
      {8, 1, 7, 4},
  };
  for (const Case& c : cases) {
    zol::Reply r(bytes, c.delivered);
    EXPECT_EQ(r.Status(), c.status) << c.delivered;
    EXPECT_EQ(r.Word(4, 0xAA), c.value) << c.delivered;
    uint8_t caller[4] = {9, 9, 9, 9};
    EXPECT_EQ(r.CopyTo(4, caller, 4), c.copied) << c.delivered;
    for (uint32_t i = c.copied; i < 4; ++i) EXPECT_EQ(caller[i], 9) << "caller byte " << i << " overwritten";
  }
}

TEST(SizeSumTest, RefusesOnlyTotalsBeyond32Bits) {
  EXPECT_TRUE(zol::SizeSum().Add(0xFFFFFFF0).Add(0xF).Fits());
  EXPECT_FALSE(zol::SizeSum().Add(0xFFFFFFF0).Add(0x10).Fits());
  EXPECT_FALSE(zol::SizeSum().Add(uint64_t(8) * 0xFFFFFFFF).Add(12).Fits());
}

// Heap buffers are exactly the bytes sent and the bytes offered for the reply:
// on a private heap bounded to that sum the request goes out, one byte less
// and nothing is sent.
class HeapBufferTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    own_ = zol::PrivateHeap();
  }
  void TearDown() override {
    Bound(0);
    LibraryTest::TearDown();
  }
  // Puts a private heap of at most limit bytes in place; 0 gives the module's own back.
  void Bound(SIZE_T limit) {
    zol::SetPrivateHeap(own_);
    if (bounded_) HeapDestroy(bounded_);
    bounded_ = limit ? HeapCreate(0, 0, limit) : nullptr;
    if (bounded_) zol::SetPrivateHeap(bounded_);
  }

  HANDLE own_ = nullptr;
  HANDLE bounded_ = nullptr;
};

TEST_F(HeapBufferTest, RequestAndReplyTakeExactlyTheirBytes) {
  IPlugin* plugin = Wrap<IPlugin>(0x31, IID_IPlugin);
  IPluginManager* manager = Wrap<IPluginManager>(0x32, IID_IPluginManager);
  IPluginContainer2* container = Wrap<IPluginContainer2>(0x33, IID_IPluginContainer2);
  const DataSelector selector{};
  uint8_t data[3];
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    bool replyOnHeap;  // false: the reply is on the stack
  } cases[] = {
      {"list", [&] { return plugin->ListPlugins(kChunk, nullptr, nullptr); }, true},
      {"heap row",
       [&] {
         std::memcpy(data, "abc", 3);  // the reply writes it back
         return manager->ExchangeData(selector, sizeof data, data);
       },
       true},
      {"heap request row", [&] { return container->SendBytesWithValue(5, "abcde", 9); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.ClearRecords();
    ASSERT_EQ(c.call(), S_OK);
    ASSERT_EQ(device.requests().size(), 1u);
    const Request sent = device.requests()[0];
    const SIZE_T bytes = sent.bytes.size() + (c.replyOnHeap ? sent.replySize : 0);

    Bound(bytes);
    device.ClearRecords();
    EXPECT_EQ(c.call(), S_OK);
    ASSERT_EQ(device.requests().size(), 1u);
    EXPECT_EQ(device.requests()[0].bytes, sent.bytes);

    Bound(bytes - 1);
    device.ClearRecords();
    EXPECT_EQ(c.call(), E_OUTOFMEMORY);
    EXPECT_TRUE(device.requests().empty());
    Bound(0);
  }
  container->Release();
  manager->Release();
  plugin->Release();
}

class DriverLevelTest : public LibraryTest {};

TEST_F(DriverLevelTest, GetManagerHandleSendsTheHeaderAndAnswersTheFirstWord) {
  HANDLE channel;
  ASSERT_TRUE(zol::OpenDriverChannel(&channel));
  device.QueueWords({0x1234, 99});
  EXPECT_EQ(zol::GetManagerHandle(channel), 0x1234u);
  device.QueueWords({0, 99});
  EXPECT_EQ(zol::GetManagerHandle(channel), 0u);
  device.Queue(Answer::Failed());
  EXPECT_EQ(zol::GetManagerHandle(channel), 0u);
  device.Queue(Answer::Short(WordBytes({0x55, 0}), 2));
  EXPECT_EQ(zol::GetManagerHandle(channel), 0u);
  for (const Request& r : device.requests()) {
    EXPECT_EQ(r.bytes, WordBytes({0xC0, 4, 0}));
    EXPECT_EQ(r.replySize, 8u);
  }
  zol::CloseDriverChannel(channel);
}

TEST(SyncTest, AnswersWhetherTheRequestWentOut) {
  EXPECT_EQ(ZOL_SyncWithLibrarian(), 0);
  FakeDevice device;
  device.Queue(Answer::Words({0x80004005, 0}));
  EXPECT_EQ(ZOL_SyncWithLibrarian(), 1);
  device.Queue(Answer::Failed());
  EXPECT_EQ(ZOL_SyncWithLibrarian(), 1);
  ASSERT_EQ(device.requests().size(), 2u);
  for (const Request& r : device.requests()) {
    EXPECT_EQ(r.bytes, WordBytes({0xC0, 5, 0}));
    EXPECT_EQ(r.replySize, 8u);
  }
  EXPECT_EQ(device.closes(), 2);
}

}  // namespace
}  // namespace zoltest
