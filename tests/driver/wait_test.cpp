// The long wait: held as a pending request, completed by queued events,
// failed by a stop or a close; its reply carries the entries and the trailer.
#include "fixture.h"

namespace zoltest {
namespace {

using namespace zoldrv;

// Bytes offered for entries and trailer together. The reply buffer is 12 larger, for the status,
// count and size words in front.
constexpr uint32_t kOffer = 0x18000;

class WaitTest : public EngineTest {
 protected:
  // A wait whose reply buffer stays valid until the completion.
  struct Held {
    Bytes in;
    Bytes out;
    ServeResult result;
  };
  std::unique_ptr<Held> StartWait(uint32_t offer = kOffer) {
    auto held = std::make_unique<Held>();
    held->in = Build(kCodeCallback, kMethodWait, kCallbackManagerHandle, {{{"offer", offer}}});
    held->out.assign(offer + 12, kUntouched);
    held->result = engine.Serve(connection, zolproto::kControlCode, held->in.data(), uint32_t(held->in.size()),
                                held->out.data(), uint32_t(held->out.size()));
    return held;
  }
  void Start() { ASSERT_EQ(Call(kCodeCallback, kMethodStart, kCallbackManagerHandle).status(), kStatusOk); }

  const zolproto::Iid& Iid(uint8_t kind) { return zolproto::IidOfKind(kind); }
};

TEST_F(WaitTest, AWaitIsHeldUntilAnEventIsQueued) {
  const uint32_t manager = Manager(), synth = Plugin(0);
  Advise(manager, Iid(zolproto::kKindManager), 3, 0x33);
  Advise(synth, Iid(zolproto::kKindPlugin), 4);
  Advise(Plugin(3), Iid(zolproto::kKindPlugin), 5);  // runs on engine 1: hears nothing of engine 0
  Start();

  auto held = StartWait();
  ASSERT_EQ(held->result.kind, ServeResult::kPending);
  EXPECT_EQ(engine.GetStats().pending, 1u);
  EXPECT_TRUE(completions.empty());

  uint32_t engine0 = Call(kCodePlugin, 4, synth).value();
  EXPECT_EQ(Call(kCodeEngine, 1, engine0).status(), kStatusOk);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].token, held->result.token);
  EXPECT_EQ(completions[0].status, kStatusOk);

  const Bytes& r = held->out;
  EXPECT_EQ(Get32(r, 0), kStatusOk);
  ASSERT_EQ(Get32(r, 4), 2u);            // the manager's and the synth's registrations
  ASSERT_EQ(Get32(r, 8), 2 * 16u + 12);  // entries and trailer
  EXPECT_EQ(completions[0].bytes, 12 + Get32(r, 8));
  const uint32_t cookies[] = {3, 4};
  for (int i = 0; i < 2; ++i) {
    size_t at = 12 + 16 * i;
    EXPECT_EQ(Get32(r, at), 4u);  // L: 8 data bytes
    EXPECT_EQ(Get32(r, at + 4), cookies[i]);
    EXPECT_EQ(Get32(r, at + 8), uint32_t(kEventEngineStarted));
    EXPECT_EQ(Get32(r, at + 12), 0u);  // engine number
  }
  size_t trailer = 12 + 32;
  EXPECT_EQ(Get32(r, trailer) & 0xFFFF, kCallbackManagerHandle & 0xFFFF);
  EXPECT_EQ(Get32(r, trailer + 4), zolproto::kTrailerMagic);
  EXPECT_EQ(r[trailer + 12], kUntouched);  // nothing written past the data
  EXPECT_EQ(engine.GetStats().pending, 0u);

  // Starting again changes nothing and queues nothing.
  EXPECT_EQ(Call(kCodeEngine, 1, engine0).status(), kStatusFalse);
  EXPECT_EQ(engine.QueuedEntries(), 0u);
}

TEST_F(WaitTest, QueuedEntriesAnswerAWaitAtOnceAsManyAsFit) {
  const uint32_t filter = Plugin(1);
  Advise(filter, Iid(zolproto::kKindPlugin2), 9);
  Start();
  Args data;
  data.words["size"] = 6;
  Call(kCodePlugin, 2, filter, data);
  Call(kCodePlugin2, 26, filter, data);
  Call(kCodePlugin, 2, filter, data);
  EXPECT_EQ(engine.QueuedEntries(), 3u);

  auto held = StartWait(12 + 2 * 16);  // room for two entries
  ASSERT_EQ(held->result.kind, ServeResult::kDone);
  EXPECT_EQ(Get32(held->out, 4), 2u);
  EXPECT_EQ(Get32(held->out, 12 + 8), uint32_t(kEventDataExchanged));
  EXPECT_EQ(Get32(held->out, 12 + 12), 6u);
  EXPECT_EQ(engine.QueuedEntries(), 1u);
}

TEST_F(WaitTest, StopFailsThePendingWaitAndLaterOnes) {
  auto early = StartWait();
  EXPECT_EQ(early->result.kind, ServeResult::kDone);
  EXPECT_EQ(Get32(early->out, 0), kStatusNotReady);

  Start();
  auto held = StartWait();
  ASSERT_EQ(held->result.kind, ServeResult::kPending);
  EXPECT_EQ(Call(kCodeCallback, kMethodStop, kCallbackManagerHandle).status(), kStatusOk);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].status, kStatusStopped);
  EXPECT_EQ(completions[0].bytes, 12u);
  EXPECT_EQ(Get32(held->out, 0), kStatusStopped);
  EXPECT_EQ(Get32(held->out, 4), 0u);

  auto after = StartWait();
  EXPECT_EQ(after->result.kind, ServeResult::kDone);
  EXPECT_EQ(Get32(after->out, 0), kStatusNotReady);
}

TEST_F(WaitTest, ClosingTheConnectionCancelsItsWaitOnly) {
  Start();
  auto mine = StartWait();
  uint32_t other = connection;
  connection = engine.OpenConnection();
  auto theirs = StartWait();
  ASSERT_EQ(theirs->result.kind, ServeResult::kPending);

  engine.CloseConnection(other);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].token, mine->result.token);
  EXPECT_EQ(completions[0].status, kStatusCancelled);

  engine.Shutdown();
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[1].token, theirs->result.token);
  EXPECT_EQ(Call(kCodeDriver, kMethodGetManagerHandle, 0).result.reason, zolproto::Reason::kRemoved);
}

TEST_F(WaitTest, MessagesReachOneRegistrationAndUnregisterDropsItsEntries) {
  const uint32_t synth = Plugin(0);
  uint32_t a = Advise(synth, Iid(zolproto::kKindPlugin2), 1);
  uint32_t b = Advise(synth, Iid(zolproto::kKindPlugin2), 2);
  EXPECT_NE(a, b);
  Start();
  EXPECT_EQ(Call(kCodeRegistration, 0, kCallbackManagerHandle, {{{"registration", b}, {"value", 77}}}).status(),
            kStatusOk);
  EXPECT_EQ(Call(kCodeRegistration, 0, kCallbackManagerHandle, {{{"registration", 0x5200FFFF}}}).status(),
            kStatusNotFound);
  EXPECT_TRUE(engine.InjectEvent(synth, 40, 41));  // both hear it
  EXPECT_EQ(engine.QueuedEntries(), 3u);

  EXPECT_EQ(Call(kCodeCallback, kMethodUnregister, kCallbackManagerHandle, {{{"registration", b}}}).status(),
            kStatusOk);
  EXPECT_EQ(Call(kCodeCallback, kMethodUnregister, kCallbackManagerHandle, {{{"registration", b}}}).status(),
            kStatusNotFound);
  auto held = StartWait();
  ASSERT_EQ(held->result.kind, ServeResult::kDone);
  ASSERT_EQ(Get32(held->out, 4), 1u);
  EXPECT_EQ(Get32(held->out, 12 + 4), 1u);  // cookie of a
  EXPECT_EQ(Get32(held->out, 12 + 8), 40u);
  EXPECT_EQ(Get32(held->out, 12 + 12), 41u);
}

TEST_F(WaitTest, ConnectingPortsTellBothSidesAndTheirPlugins) {
  const uint32_t synth = Plugin(0), filter = Plugin(1);
  uint32_t out = Call(kCodePlugin, 11, synth, {{{"index", 0}}}).value();
  uint32_t in = Call(kCodePlugin, 10, filter, {{{"index", 0}}}).value();
  Advise(out, Iid(zolproto::kKindPort), 1);
  Advise(filter, Iid(zolproto::kKindPlugin), 2);
  Start();
  EXPECT_EQ(Call(kCodePort, 3, out, {{{"port", in}}}).status(), kStatusOk);
  EXPECT_EQ(Call(kCodePort2, 4, in, {{{"port", out}}}).status(), kStatusFalse);  // already so
  EXPECT_EQ(Call(kCodePort, 3, out, {{{"port", synth}}}).status(), kStatusNoInterface);
  EXPECT_EQ(engine.QueuedEntries(), 2u);
  EXPECT_EQ(Call(kCodePort, 3, in, {{{"port", 0}}}).status(), kStatusOk);  // disconnect
  auto held = StartWait();
  ASSERT_EQ(Get32(held->out, 4), 4u);
  const uint32_t expected[][2] = {{1, 1}, {2, 1}, {2, 0}, {1, 0}};  // cookie, connected
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Get32(held->out, 12 + 16 * i + 4), expected[i][0]) << i;
    EXPECT_EQ(Get32(held->out, 12 + 16 * i + 8), uint32_t(kEventPortConnected));
    EXPECT_EQ(Get32(held->out, 12 + 16 * i + 12), expected[i][1]) << i;
  }
}

}  // namespace
}  // namespace zoltest
