// The replay's matching: requests against the recording in the order they
// were sent, waits released where they were answered, address words left
// out of the comparison, the first difference named.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/protocol.h"
#include "replay.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian whatever the host: 0x0901 becomes 01 09 00 00, the byte order the difference
// report prints.
Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
  return b;
}

zolctl::TraceRecord Record(uint32_t order, Bytes in, Bytes out, uint32_t outSize = 8) {
  return {1, zolproto::kControlCode, outSize, true, std::move(in), std::move(out), order, 1, 100};
}

// IPluginManager.GetPluginByValue(plugin) with its result slot at `slot`.
Bytes GetPlugin(uint32_t plugin, uint32_t slot = 0x1000) { return Words({0xCB, 1, 0x4D000201, plugin, slot}); }
const Bytes kPlugin = Words({0, 0x50000202});
Bytes Wait() { return Words({7, 3, 0xCA11, 0, 4}); }

struct Served {
  bool ok;
  Bytes out;
};

Served Serve(zolctl::Replayer& replay, const Bytes& in, uint32_t outSize = 8) {
  Served s{false, Bytes(outSize)};
  uint32_t returned = 0;
  s.ok = replay.Serve(zolproto::kControlCode, in.data(), uint32_t(in.size()), s.out.data(), outSize, &returned);
  s.out.resize(returned);
  return s;
}

TEST(Replay, AWaitIsAnsweredOnceTheRequestsAnsweredBeforeItAre) {
  zolctl::Recording r;
  r.calls = {Record(1, GetPlugin(1), kPlugin), Record(3, GetPlugin(2), kPlugin)};
  // Sent between the two calls, as order 2, but the test expects its answer only after both calls
  // have been served.
  r.waits = {{Record(2, Wait(), Words({0, 1, 12}), 12), 2}};
  zolctl::Replayer replay(r);
  std::atomic<bool> answered{false};
  // Serve blocks for a wait that is not yet due, so it needs a thread of its own; the calls that
  // release it come from the test's thread.
  std::thread worker([&] {
    Served s = Serve(replay, Wait(), 12);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.out, Words({0, 1, 12}));
    answered = true;
  });
  EXPECT_TRUE(Serve(replay, GetPlugin(1, 0x2000)).ok);  // another result slot: an address, not compared
  // Gives a wait released too early, after the first call alone, time to set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(answered.load());
  Served second = Serve(replay, GetPlugin(2));
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.out, kPlugin);
  // Joined before the report is read, so that the wait is counted: two calls and one wait make the
  // 3.
  worker.join();
  EXPECT_TRUE(answered.load());
  EXPECT_FALSE(replay.diverged());
  EXPECT_EQ(replay.Report(), "all 3 requests matched the recording\n");
}

TEST(Replay, TheFirstDifferenceIsReportedAndEverythingAfterItRefused) {
  struct Case {
    const char* what;
    Bytes sent;
    uint32_t offer;
    std::string report;
  } cases[] = {
      {"a byte", GetPlugin(0x0901), 8, "at byte 13: expected 01 00 00 00, sent 01 09 00 00 (from byte 12)"},
      {"the size", Words({0xCB, 1, 0x4D000201, 1}), 8, "size: expected 20 bytes, sent 16"},
      {"the offer", GetPlugin(1), 12, "reply offer: expected 8 bytes, offered 12"},
  };
  for (const Case& c : cases) {
    zolctl::Recording r;
    r.calls = {Record(1, GetPlugin(1), kPlugin), Record(2, GetPlugin(2), kPlugin)};
    zolctl::Replayer replay(r);
    Served s = Serve(replay, c.sent, c.offer);
    EXPECT_FALSE(s.ok) << c.what;
    EXPECT_EQ(s.out, Words({zolproto::kStatusFail})) << c.what;
    EXPECT_FALSE(Serve(replay, GetPlugin(2)).ok) << c.what << ": the replay has ended";
    EXPECT_TRUE(replay.diverged());
    const std::string report = replay.Report();
    EXPECT_NE(report.find("request 1 differs from the recording"), std::string::npos) << report;
    EXPECT_NE(report.find("expected  #1 IPluginManager.GetPluginByValue (0xCB/1)"), std::string::npos) << report;
    EXPECT_NE(report.find(c.report), std::string::npos) << c.what << ":\n" << report;
  }

  // Past the end, and short of it.
  zolctl::Recording r;
  r.calls = {Record(1, GetPlugin(1), kPlugin)};
  zolctl::Replayer past(r);
  EXPECT_TRUE(Serve(past, GetPlugin(1)).ok);
  EXPECT_FALSE(Serve(past, GetPlugin(1)).ok);
  EXPECT_NE(past.Report().find("request 2 is past the end of the recording"), std::string::npos) << past.Report();
  r.calls.push_back(Record(2, GetPlugin(2), kPlugin));
  zolctl::Replayer shorter(r);
  EXPECT_TRUE(Serve(shorter, GetPlugin(1)).ok);
  EXPECT_TRUE(shorter.diverged());
  EXPECT_NE(shorter.Report().find("1 more recorded, the next  #2 IPluginManager.GetPluginByValue"), std::string::npos)
      << shorter.Report();
}

// A list's cursor is where the client's array lies: the reply's end keeps its
// distance from whatever cursor the client sends now.
TEST(Replay, AListCursorMovesWithTheClientsArray) {
  const Bytes chunk = {'A', 'L', 'L', ' ', 0, 0, 0, 0};
  // Header words and chunk length, the 8-byte chunk, then the capacity of 2 and the cursor as the
  // last word, 32 bytes in all.
  auto list = [&](uint32_t cursor) {
    Bytes b = Words({0xC5, 14, 0x50000202, 8});
    b.insert(b.end(), chunk.begin(), chunk.end());
    Bytes tail = Words({2, cursor});
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  // The third word is the cursor after the call: 0x1000 plus two 8-byte entries is 0x1010.
  const Bytes reply = Words({0, 2, 0x1010, 0, 0x50000201, 1, 0x50000202});
  zolctl::Recording r;
  r.calls = {Record(1, list(0x1000), reply, 28)};
  zolctl::Replayer replay(r);
  Served s = Serve(replay, list(0x7700), 28);
  ASSERT_TRUE(s.ok) << replay.Report();
  // The recorded distance of 0x10 is added to the cursor sent now, 0x7700, giving 0x7710; the
  // other words come back as recorded.
  EXPECT_EQ(s.out, Words({0, 2, 0x7710, 0, 0x50000201, 1, 0x50000202}));
}

}  // namespace
