// The worker thread: its wait request, the trailer check, the walk over the
// entries, and replies that must be set aside or cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "channel/wire.h"
#include "notify/callback_manager.h"
#include "notify_fixture.h"

namespace zoltest {
namespace {

// Drives the notification worker through the fixture's driver: a test delivers wait replies, then
// checks which callbacks ran, on which thread, and what the worker's next wait request said. SetUp
// registers callbacks a and b and waits for the worker, so its first wait is already out when a
// test body starts. SlotRecorder collects the slot calls, which Notified reduces to pairs. A test
// that unregisters b itself sets b to 0 at its end, because TearDown unregisters both.
class NotifyWorkerTest : public NotifyTest {
 protected:
  void SetUp() override {
    NotifyTest::SetUp();
    m = Manager();
    a = RegisterRecorded(m, &a, 0xA);
    b = RegisterRecorded(m, &b, 0xB);
    ASSERT_TRUE(driver.WaitForWorker());
  }
  void TearDown() override {
    m->Unregister(a);
    m->Unregister(b);
    m->Release();
    NotifyTest::TearDown();
  }

  // (cookie, first data word) of every notification, in order.
  static std::vector<std::pair<uint32_t, uint32_t>> Notified() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const SlotCall& c : SlotRecorder::Calls(ReasonNotify)) out.push_back({c.index, zol::LoadWord(&c.data[0])});
    return out;
  }
  // Word 12 carries the entry count of a reply that was set aside and is 0 after one that was
  // dispatched. SetUp has waited for the first wait, so back() has something to return.
  uint32_t LastWaitCount() { return SentOf(7, 3).back().Word(12); }

  ICallbackManager* m = nullptr;
  uint32_t a = 0, b = 0;
};

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(NotifyWorkerTest, TheWaitGoesOnTheWorkersOwnChannel) {
  std::vector<Request> waits = SentOf(7, 3);
  ASSERT_EQ(waits.size(), 1u);
  const Request& w = waits[0];
  EXPECT_EQ(w.handle(), kManagerHandle);
  EXPECT_EQ(w.Word(12), 0u);
  EXPECT_EQ(w.Word(16), kWaitOffer);
  EXPECT_EQ(w.bytes.size(), kWaitOffer + 20);
  EXPECT_EQ(w.replySize, kWaitOffer + 12);
  // What follows the 20-byte head is the offered buffer, and it goes out zeroed: a single stale
  // byte would bring the count below kWaitOffer.
  EXPECT_EQ(std::count(w.bytes.begin() + 20, w.bytes.end(), 0), static_cast<long>(kWaitOffer));
  EXPECT_NE(w.connection, SentOf(7, 0)[0].connection);
}

TEST_F(NotifyWorkerTest, EntriesReachTheirSlotsInOrderOnTheWorkerThread) {
  WaitReply reply;
  // An entry is L, cookie, then data, and takes 12 + L bytes: {8, 9, 10} has L = 8 and takes 20,
  // {7} has L = 0 and takes 12. Cookies 0 and 99 belong to no registration here, so they call
  // nothing.
  reply.entries = {{a, {1, 2}}, {b, {3, 4}}, {a, {5, 6}}, {a, {7}}, {b, {8, 9, 10}}, {0, {11, 12}}, {99, {13, 14}}};
  ASSERT_TRUE(driver.Deliver(reply));
  EXPECT_EQ(Notified(), (Pairs{{a, 1}, {b, 3}, {a, 5}, {a, 7}, {b, 8}}));
  std::vector<SlotCall> calls = SlotRecorder::Calls(ReasonNotify);
  // L = 0: the data is the entry's third word, and the next entry starts 12 bytes on.
  EXPECT_EQ(zol::LoadWord(&calls[3].data[4]), 8u);  // the next entry's L
  EXPECT_EQ(calls[0].contextA, &a);
  EXPECT_EQ(calls[0].value, 0xAu);
  for (const SlotCall& c : calls) EXPECT_NE(c.thread, GetCurrentThreadId());
  EXPECT_EQ(LastWaitCount(), 0u);
}

// Dropped whole: no callback, and the next wait carries the dropped reply's
// entry count.
TEST_F(NotifyWorkerTest, RepliesNotMeantForThisManagerAreSetAside) {
  ASSERT_EQ(m->Unregister(b), S_OK);
  ASSERT_EQ(SlotRecorder::Calls(ReasonRelease).size(), 2u);

  auto spoiled = [&](auto spoil) {
    WaitReply r;
    r.entries = {{a, {1, 2}}};
    r.count = 7;
    spoil(r);
    return r;
  };
  const uint16_t foreign = static_cast<uint16_t>(zol::CallbackManagerTag() ^ 0x5A5A);
  const struct {
    const char* name;
    Bytes reply;
  } cases[] = {
      {"foreign tag", spoiled([&](WaitReply& r) { r.tag = foreign; }).Build()},
      {"no mark", spoiled([](WaitReply& r) { r.mark = 0x5ACEFACF; }).Build()},
      {"size beyond the offer", spoiled([](WaitReply& r) { r.size = kWaitOffer + 1; }).Build()},
      {"size below a trailer", spoiled([](WaitReply& r) { r.size = 8; }).Build()},
      {"size beyond what arrived", spoiled([](WaitReply& r) { r.size = 200; }).Build()},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(driver.Deliver(Raw(c.reply))) << c.name;
    EXPECT_TRUE(Notified().empty()) << c.name;
    EXPECT_EQ(LastWaitCount(), 7u) << c.name;
  }

  WaitReply good;
  good.entries = {{a, {1, 2}}};
  ASSERT_TRUE(driver.Deliver(good));
  EXPECT_EQ(Notified(), (Pairs{{a, 1}}));
  EXPECT_EQ(LastWaitCount(), 0u);
  b = 0;
}

// Under the sanitizer build any read past the delivered data shows here.
TEST_F(NotifyWorkerTest, EntriesThatRunPastTheDataEndTheWalk) {
  const struct {
    const char* name;
    // A third value in an entry replaces its L. With 12, b claims 24 bytes but has 16, so it
    // reaches 8 bytes into the trailer; with 0xFFFFFFF8, 12 + L wraps to 4 in 32 bits and would
    // pass a careless range check.
    std::vector<Entry> entries;
    std::optional<uint32_t> count;
    Pairs delivered;
  } cases[] = {
      {"into the trailer", {{a, {1, 2}}, {b, {3, 4}, 12}}, {}, {{a, 1}}},
      {"length wraps 32 bits", {{a, {1, 2}}, {b, {3, 4}, 0xFFFFFFF8}}, {}, {{a, 1}}},
      {"largest length", {{b, {3, 4}, 0xFFFFFFFF}}, {}, {}},
      {"more entries counted than sent", {{a, {1, 2}}, {b, {3}}}, 1000, {{a, 1}, {b, 3}}},
      {"fewer entries counted than sent", {{a, {1, 2}}, {b, {3, 4}}}, 1, {{a, 1}}},
      {"last entry right before the trailer", {{b, {5}}}, {}, {{b, 5}}},
  };
  for (const auto& c : cases) {
    SlotRecorder::Clear();
    WaitReply reply;
    reply.entries = c.entries;
    reply.count = c.count;
    ASSERT_TRUE(driver.Deliver(reply)) << c.name;
    EXPECT_EQ(Notified(), c.delivered) << c.name;
  }
}

TEST_F(NotifyWorkerTest, AnUnregisterDuringAPassEndsDeliveryAtOnce) {
  bool once = false;
  SlotRecorder::OnCall([&](uint32_t reason, CallbackSlot* slot, void*) {
    if (reason != ReasonNotify || slot->index != a || std::exchange(once, true)) return;
    std::thread other([&] { EXPECT_EQ(m->Unregister(b), S_OK); });
    other.join();
  });
  WaitReply reply;
  reply.entries = {{b, {1, 1}}, {a, {2, 2}}, {b, {3, 3}}, {a, {4, 4}}, {b, {5, 5}}};
  ASSERT_TRUE(driver.Deliver(reply));
  EXPECT_EQ(Notified(), (Pairs{{b, 1}, {a, 2}, {a, 4}}));
  std::vector<SlotCall> released = SlotRecorder::Calls(ReasonRelease);
  ASSERT_EQ(released.size(), 2u);  // both on the other thread
  EXPECT_EQ(released[0].thread, released[1].thread);
  EXPECT_NE(released[1].thread, SlotRecorder::Calls(ReasonNotify)[0].thread);
  b = 0;
}

TEST_F(NotifyWorkerTest, TheSlotACallbackGetsOutlivesTableGrowth) {
  std::vector<uint32_t> more;
  std::vector<uint32_t> seen;
  SlotRecorder::OnCall([&](uint32_t reason, CallbackSlot* slot, void*) {
    if (reason != ReasonNotify) return;
    std::thread other([&] {
      for (int i = 0; i < 40; ++i) more.push_back(RegisterRecorded(m));
    });
    other.join();
    // Read only after the 40 registrations, when a pointer into a table that had since moved would
    // be stale.
    seen = {slot->index, slot->value, static_cast<uint32_t>(slot->contextA == &a)};
  });
  WaitReply reply;
  reply.entries = {{a, {1, 2}}};
  ASSERT_TRUE(driver.Deliver(reply));
  EXPECT_EQ(seen, (std::vector<uint32_t>{a, 0xA, 1}));
  // a and b hold cookies 1 and 2, so the 40 new ones run from 3 to 42.
  EXPECT_EQ(more.back(), 42u);
  SlotRecorder::OnCall(nullptr);
  for (uint32_t c : more) EXPECT_EQ(m->Unregister(c), S_OK);
}

}  // namespace
}  // namespace zoltest
