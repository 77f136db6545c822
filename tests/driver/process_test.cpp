// Several client processes on one engine, as a kernel driver serves them:
// objects are shared, the notification side is each process's own.
#include "fixture.h"
#include "protocol/wait.h"

namespace zoltest {
namespace {

using namespace zoldrv;

// The default size offered by a wait. The largest answer here, the batch of 1000 entries, takes 12
// + 16000 + 12 = 16024 bytes and fits easily.
constexpr uint32_t kOffer = 0x18000;

// Plays several processes against the one engine of the base fixture. Open gives a process a
// connection and its callback manager, On sends an ordinary request for it, and Wait sends the one
// request whose reply may be written after the call has returned. The members are public because
// the scenario functions further down are not members of the fixture.
class ProcessTest : public EngineTest {
 public:
  // One client process: its connection and its callback manager.
  struct Client {
    uint32_t connection;
    uint32_t manager;  // 0 until asked
  };
  // The buffers and the immediate result of one wait. When the result is pending, the engine
  // writes to `out` later, so the accessors mean something only once the wait has been answered
  // with entries.
  struct Held {
    Bytes in, out;
    ServeResult result;
    // The reply through the payload's layout (wait_test.cpp checks it byte by byte).
    uint32_t Count() const { return Get32(out, zolproto::kWaitCountAt); }
    uint32_t Cookie(int i) const { return Get32(out, Entry(uint32_t(i)) + zolproto::kWaitEntryCookieAt); }
    // The trailer follows the last entry, so its place depends on the count: with one entry it
    // starts where a second entry would. Only the bits under the mask are the tag.
    uint32_t Tag() const { return Get32(out, Entry(Count()) + zolproto::kTrailerTagAt) & zolproto::kTrailerTagMask; }
    static uint32_t Entry(uint32_t i) { return zolproto::kWaitPayloadAt + zolproto::kWaitEventEntrySize * i; }
  };

  // Opens a connection of `process` and asks for its callback manager as the library does.
  Client Open(uint32_t process) {
    // OpenConnection returns 0 when it refuses a process, so 0 is not a usable connection.
    Client c{engine.OpenConnection(process), 0};
    EXPECT_NE(c.connection, 0u);
    // The query goes to the root handle, which needs no earlier call, and the second word of the
    // reply is the manager's handle.
    Args qi;
    qi.words["kind"] = zolproto::kKindUnknown;
    qi.blobs["riid"] = Bytes(zolproto::IidOfKind(zolproto::kKindCallbackManager).bytes,
                             zolproto::IidOfKind(zolproto::kKindCallbackManager).bytes + 16);
    c.manager = On(c, Build(kCodeUnknown, kMethodQueryInterface, zolproto::kRootHandle, qi)).value();
    return c;
  }
  // Send works on the fixture's `connection`, so it is swapped for this call and put back
  // afterwards. Send also frees its buffers on return, so a wait that may be held has to go
  // through Wait instead.
  Reply On(const Client& c, const Bytes& request) {
    uint32_t saved = connection;
    connection = c.connection;
    Reply r = Send(request);
    connection = saved;
    return r;
  }
  Reply On(const Client& c, uint32_t code, uint32_t method, uint32_t handle, const Args& args = {}) {
    return On(c, Build(code, method, handle, args));
  }
  // Hides the base fixture's Advise, which always registers with the first process's callback
  // manager. This one uses the client's own manager and connection and returns the registration
  // id.
  uint32_t Advise(const Client& c, uint32_t object, uint32_t cookie) {
    Args a;
    a.words = {{"object", object}, {"cookie", cookie}, {"blockSize", 12}};
    const zolproto::Iid& iid = zolproto::IidOfKind(zolproto::kKindPlugin);
    a.blobs["iid"] = Bytes(iid.bytes, iid.bytes + 16);
    Reply r = On(c, kCodeCallback, kMethodRegister, c.manager, a);
    EXPECT_EQ(r.status(), kStatusOk);
    return r.value();
  }
  void Start(const Client& c) { EXPECT_EQ(On(c, kCodeCallback, kMethodStart, c.manager).status(), kStatusOk); }
  // The reply buffer stays the fixture's until the engine is shut down.
  Held* Wait(const Client& c, uint32_t offer = kOffer) {
    // Each Held has its own heap block, so the pointer returned here and the buffer addresses
    // given to the engine stay good when the vector grows.
    Held* held = waits_.emplace_back(std::make_unique<Held>()).get();
    held->in = Build(kCodeCallback, kMethodWait, c.manager, {{{"offer", offer}}});
    // A wait's reply is 12 bytes longer than its offer. The fill pattern makes bytes that were not
    // written recognisable.
    held->out.assign(offer + 12, kUntouched);
    held->result = engine.Serve(c.connection, zolproto::kControlCode, held->in.data(), uint32_t(held->in.size()),
                                held->out.data(), uint32_t(held->out.size()));
    return held;
  }
  // The members of this class are destroyed before the engine in its base, so held waits must be
  // ended here, while their buffers and the completion list still exist.
  void TearDown() override { engine.Shutdown(); }
  // Takes a manager reference only to reach the plug-in and gives it back, so the process is left
  // with one plug-in reference per call. The manager's handle comes back in the first reply word,
  // the plug-in's in the second.
  uint32_t PluginOf(const Client& c, uint32_t n) {
    uint32_t manager = On(c, kCodeDriver, kMethodGetManagerHandle, 0).status();
    uint32_t plugin = On(c, kCodeManager, 1, manager, {{{"plugin", n}}}).value();
    On(c, kCodeUnknown, kMethodRelease, manager, {{{"kind", zolproto::kKindManager}}});
    return plugin;
  }
  ProcessReport ReportOf(uint32_t process) {
    ProcessReport reports[kMaxProcesses];
    uint32_t n = engine.ReportProcesses(reports, kMaxProcesses);
    // ReportProcesses returns the number of processes even when given no room, as the calls with a
    // null array show, so the loop is bounded by the array's size as well.
    for (uint32_t i = 0; i < n && i < uint32_t(kMaxProcesses); ++i)
      if (reports[i].process == process) return reports[i];
    ADD_FAILURE() << "no process " << process;
    return ProcessReport{};
  }

  std::vector<std::unique_ptr<Held>> waits_;
  // Gives the scenario functions access to the engine, which is a protected member of the base
  // fixture.
  zoldrv::Engine& Driver() { return engine; }
};

TEST_F(ProcessTest, EachProcessHasItsOwnCallbackManagerAndTag) {
  // Callback manager handles follow the process slots. The fixture's connection holds the first
  // slot, so these two get the base handle plus 1 and plus 2.
  Client a = Open(101), b = Open(202);
  // The fixture's own connection is the first process.
  EXPECT_EQ(a.manager, kCallbackManagerHandle + 1);
  EXPECT_EQ(b.manager, kCallbackManagerHandle + 2);
  // A second connection of a process finds the same manager.
  EXPECT_EQ(Open(202).manager, b.manager);

  // One process's manager is no handle at all for another.
  const Snapshot before = Take();
  EXPECT_EQ(On(b, kCodeCallback, kMethodStart, a.manager).result.reason, zolproto::Reason::kBadHeaderHandle);
  EXPECT_EQ(On(b, kCodeUnknown, kMethodAddRef, a.manager, {{{"kind", zolproto::kKindCallbackManager}}}).result.reason,
            zolproto::Reason::kBadHeaderHandle);
  // Both refusals happen before anything is changed: no reference, registration, queue entry or
  // object differs.
  EXPECT_EQ(Take(), before);

  Start(a);
  Start(b);
  Advise(a, PluginOf(a, 0), 1);
  // Raised through b's handle to the shared plug-in while a holds no wait. The entry is therefore
  // queued for a, and the wait below is answered at once instead of pending.
  EXPECT_TRUE(engine.InjectEvent(PluginOf(b, 0), 9, 9));
  Held* held = Wait(a);
  ASSERT_EQ(held->result.kind, ServeResult::kDone);
  // The tag is the low 16 bits of the process's manager handle, so it tells whose answer this is.
  EXPECT_EQ(held->Tag(), a.manager & 0xFFFF);
}

TEST_F(ProcessTest, WaitsGetOnlyTheirOwnProcesssEntries) {
  Client a = Open(101), b = Open(202);
  const uint32_t filterA = PluginOf(a, 1), filterB = PluginOf(b, 1);
  ASSERT_EQ(filterA, filterB);  // one object, shared
  uint32_t regA = Advise(a, filterA, 0xA1);
  uint32_t regB = Advise(b, filterB, 0xB1);
  // This registration makes the counts of 1 below meaningful: if b also heard engine 0 through it,
  // its waits would carry two entries.
  Advise(b, PluginOf(b, 3), 0xB3);  // engine 1: hears nothing of engine 0
  Start(a);
  Start(b);
  Held *waitA = Wait(a), *waitB = Wait(b);
  ASSERT_EQ(waitA->result.kind, ServeResult::kPending);
  ASSERT_EQ(waitB->result.kind, ServeResult::kPending);

  // A message to its own registration completes only that process's wait;
  // another process's registration id is not found.
  EXPECT_EQ(On(a, kCodeRegistration, 0, a.manager, {{{"registration", regB}, {"value", 5}}}).status(), kStatusNotFound);
  EXPECT_EQ(On(a, kCodeCallback, kMethodUnregister, a.manager, {{{"registration", regB}}}).status(), kStatusNotFound);
  // The same message that was not found for a succeeds for b. Only b's wait is completed, so waitA
  // is still held for the event that follows.
  EXPECT_EQ(On(b, kCodeRegistration, 0, b.manager, {{{"registration", regB}, {"value", 5}}}).status(), kStatusOk);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].token, waitB->result.token);
  ASSERT_EQ(waitB->Count(), 1u);
  EXPECT_EQ(waitB->Cookie(0), 0xB1u);
  EXPECT_EQ(waitB->Tag(), b.manager & 0xFFFF);

  // An event both hear: each process's wait carries its own registration alone.
  waitB = Wait(b);
  // The filter gives its engine's handle, and the engine call raises an event that both
  // registrations hear. Completions go from 1 to 3, one more for each process.
  uint32_t engine0 = On(a, kCodePlugin, 4, filterA).value();
  EXPECT_EQ(On(a, kCodeEngine, 1, engine0).status(), kStatusOk);
  ASSERT_EQ(completions.size(), 3u);
  ASSERT_EQ(waitA->Count(), 1u);
  EXPECT_EQ(waitA->Cookie(0), 0xA1u);
  EXPECT_EQ(waitA->Tag(), a.manager & 0xFFFF);
  ASSERT_EQ(waitB->Count(), 1u);
  EXPECT_EQ(waitB->Cookie(0), 0xB1u);

  // Queued entries of one process do not answer another's wait at once.
  EXPECT_EQ(On(a, kCodeEngine, 2, engine0).status(), kStatusOk);  // queued for both, no wait held
  EXPECT_EQ(On(a, kCodeCallback, kMethodUnregister, a.manager, {{{"registration", regA}}}).status(),
            kStatusOk);  // drops a's entry
  // Its only entry went with the registration, so a has nothing to collect and is held, although
  // b's entry is still queued.
  EXPECT_EQ(Wait(a)->result.kind, ServeResult::kPending);
  Held* queued = Wait(b);
  ASSERT_EQ(queued->result.kind, ServeResult::kDone);
  ASSERT_EQ(queued->Count(), 1u);
  EXPECT_EQ(queued->Cookie(0), 0xB1u);
}

// Started is a state of each process. After a's stop its held wait ends and a new one is refused
// at once, while b keeps its old wait and can add another.
TEST_F(ProcessTest, AStopEndsOnlyThatProcesssWaits) {
  Client a = Open(101), b = Open(202);
  Start(a);
  Start(b);
  Held *waitA = Wait(a), *waitB = Wait(b);
  ASSERT_EQ(waitB->result.kind, ServeResult::kPending);
  EXPECT_EQ(On(a, kCodeCallback, kMethodStop, a.manager).status(), kStatusOk);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].token, waitA->result.token);
  EXPECT_EQ(completions[0].status, kStatusStopped);
  EXPECT_EQ(Get32(waitA->out, 0), kStatusStopped);

  EXPECT_EQ(Get32(Wait(a)->out, 0), kStatusNotReady);
  EXPECT_EQ(Wait(b)->result.kind, ServeResult::kPending);
  EXPECT_TRUE(ReportOf(202).started);
  EXPECT_FALSE(ReportOf(101).started);
  EXPECT_EQ(ReportOf(202).pending, 2u);
  // The driver's total equals b's two waits, so a's stopped wait and its refused one are no longer
  // counted.
  EXPECT_EQ(engine.GetStats().pending, 2u);
}

TEST_F(ProcessTest, ReferencesAreCountedPerProcessAndReclaimedWhenItEnds) {
  Client a = Open(101), b = Open(202);
  const uint32_t manager = On(a, kCodeDriver, kMethodGetManagerHandle, 0).status();
  EXPECT_EQ(On(b, kCodeDriver, kMethodGetManagerHandle, 0).status(), manager);
  // The count returned is the object's total over all processes: one reference of a's and two of
  // b's.
  EXPECT_EQ(On(b, kCodeUnknown, kMethodAddRef, manager, {{{"kind", zolproto::kKindManager}}}).status(), 3u);  // AddRef
  // b gives back its two; a third release of b's is not taken from a.
  EXPECT_EQ(On(b, kCodeUnknown, kMethodRelease, manager, {{{"kind", zolproto::kKindManager}}}).status(), 2u);
  EXPECT_EQ(On(b, kCodeUnknown, kMethodRelease, manager, {{{"kind", zolproto::kKindManager}}}).status(), 1u);
  // The count stays at 1 because b has nothing left to give back and the remaining reference
  // belongs to a.
  EXPECT_EQ(On(b, kCodeUnknown, kMethodRelease, manager, {{{"kind", zolproto::kKindManager}}}).status(), 1u);
  EXPECT_EQ(ReportOf(101).references, 1u);
  EXPECT_EQ(ReportOf(202).references, 0u);

  // b leaves objects, a registration and a queued entry behind.
  const uint32_t synth = PluginOf(b, 0);
  On(b, kCodeUnknown, kMethodAddRef, b.manager, {{{"kind", zolproto::kKindCallbackManager}}});
  Advise(b, synth, 7);
  Start(b);
  Advise(a, synth, 8);
  Start(a);
  // Both processes have started and neither holds a wait, so the one event leaves an entry in each
  // queue.
  EXPECT_TRUE(engine.InjectEvent(synth, 1, 2));
  const ProcessReport left = ReportOf(202);
  EXPECT_EQ(left.references, 2u);  // the plug-in and the counted manager reference (the tag query is pinned)
  EXPECT_EQ(left.registrations, 1u);
  EXPECT_EQ(left.queued, 1u);
  EXPECT_EQ(left.connections, 1u);
  EXPECT_EQ(ReportOf(101).queued, 1u);

  const uint32_t stale = b.connection;
  // True because this was the process's last connection. Closing it does not end the process;
  // EndProcess does that and reclaims what was left behind.
  EXPECT_TRUE(engine.CloseConnection(b.connection));
  engine.EndProcess(202);
  EXPECT_EQ(engine.OutstandingReferences(), 1u);  // a's manager
  // a is still registered on this plug-in, which shows that a registration is not counted as a
  // reference.
  EXPECT_EQ(engine.OutstandingReferences(synth), 0u);
  EXPECT_EQ(engine.RegistrationCount(), 1u);
  EXPECT_EQ(engine.QueuedEntries(), 1u);
  Stats stats = engine.GetStats();
  EXPECT_EQ(stats.reclaimedReferences, 2u);
  EXPECT_EQ(stats.reclaimedRegistrations, 1u);
  EXPECT_EQ(engine.ReportProcesses(nullptr, 0), 2u);  // the fixture's and a

  // The slot goes to the next process, fresh; the old connection is refused.
  Client c = Open(303);
  EXPECT_EQ(c.manager, b.manager);
  EXPECT_EQ(ReportOf(303).references, 0u);
  EXPECT_EQ(ReportOf(303).registrations, 0u);
  // The manager handle is valid again for the new process, but the connection is not, and it is
  // the connection that gets the request refused.
  EXPECT_EQ(On(Client{stale, b.manager}, kCodeDriver, kMethodGetManagerHandle, 0).result.reason,
            zolproto::Reason::kRemoved);
}

// CloseConnection returns true when it closes a process's last connection, and false when others
// remain or the connection is already closed. A process without connections keeps its slot until
// EndProcess.
TEST_F(ProcessTest, ConnectionsAndProcessSlots) {
  Client a = Open(101);
  uint32_t second = engine.OpenConnection(101);
  EXPECT_FALSE(engine.CloseConnection(a.connection));
  EXPECT_TRUE(engine.CloseConnection(second));
  EXPECT_FALSE(engine.CloseConnection(second));
  EXPECT_EQ(ReportOf(101).connections, 0u);  // still there until it ends

  // The fixture's own process and 101 take two slots.
  for (uint32_t p = 1; p < uint32_t(kMaxProcesses) - 1; ++p) EXPECT_NE(engine.OpenConnection(1000 + p), 0u) << p;
  // The loop added kMaxProcesses - 2 processes to the two already there, so the table is full for
  // a new process but not for another connection of a known one.
  EXPECT_EQ(engine.OpenConnection(5000), 0u);
  EXPECT_NE(engine.OpenConnection(1001), 0u);  // a known process still opens
  engine.EndProcess(101);
  EXPECT_NE(engine.OpenConnection(5000), 0u);
}

TEST_F(ProcessTest, CancelledWaitsAndTheWaitsOfAnEndedProcess) {
  Client a = Open(101), b = Open(202);
  Start(a);
  Start(b);
  Held *first = Wait(a), *second = Wait(a), *theirs = Wait(b);
  EXPECT_TRUE(engine.CancelWait(first->result.token));
  // A token is good for one cancel, and the second attempt adds no completion.
  EXPECT_FALSE(engine.CancelWait(first->result.token));
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].status, kStatusCancelled);
  EXPECT_EQ(Get32(first->out, 0), kStatusCancelled);
  EXPECT_EQ(ReportOf(101).pending, 1u);

  // The process still has an open connection here. Its remaining wait is completed as cancelled,
  // so the caller is not left waiting, and b's wait stays held.
  engine.EndProcess(101);
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[1].token, second->result.token);
  EXPECT_EQ(Get32(second->out, 0), kStatusCancelled);
  EXPECT_EQ(theirs->result.kind, ServeResult::kPending);
  EXPECT_EQ(engine.GetStats().pending, 1u);
}

// DeliverBatch returns how many entries it delivered. It needs a held wait and a registration of
// the same process that hears the object; without them it returns 0 and leaves the wait held.
TEST_F(ProcessTest, ABatchCompletesTheHeldWaitBeyondTheQueuesCapacity) {
  Client a = Open(101), b = Open(202);
  const uint32_t synth = PluginOf(a, 0);
  Start(a);
  EXPECT_EQ(engine.DeliverBatch(a.connection, synth, 6, 1000), 0u);  // no wait held
  Held* held = Wait(a);
  EXPECT_EQ(engine.DeliverBatch(a.connection, synth, 6, 1000), 0u);  // nothing of a hears it
  Advise(b, synth, 0xB);
  EXPECT_EQ(engine.DeliverBatch(a.connection, synth, 6, 1000), 0u);  // b's registration is not a's
  Advise(a, synth, 0xA);

  static_assert(1000 > kQueueShare, "the batch is larger than the queue");
  // All 1000 entries go into the held wait's buffer in one completion, so the queue's limit does
  // not apply. Each carries its index as the argument, hence 999 in the last one.
  EXPECT_EQ(engine.DeliverBatch(a.connection, synth, 6, 1000), 1000u);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].bytes, 12 + 1000 * 16 + 12u);
  ASSERT_EQ(held->Count(), 1000u);
  EXPECT_EQ(held->Cookie(999), 0xAu);
  EXPECT_EQ(Get32(held->out, 12 + 16 * 999 + 12), 999u);
  EXPECT_EQ(held->Tag(), a.manager & 0xFFFF);
  EXPECT_EQ(ReportOf(101).pending, 0u);
}

// ---- isolation: what one process does never touches another's service ----

namespace isolation {

constexpr uint32_t kEvents = 2 * kQueueShare + 7;  // more than any queue holds
// Room for eight entries: the reply is 140 + 12 = 152 bytes, made up of 12 before the entries, 8 *
// 16 for them and 12 for the trailer.
constexpr uint32_t kSmallOffer = 12 + 16 * 8;
constexpr uint32_t kCookie = 0xB0B;

// Declared ahead because Scenario's functions take the fixture, while the fixture needs the
// complete Scenario as its parameter type.
class IsolationTest;

// One kind of behaviour by another process. The members are plain function pointers, so the
// lambdas below cannot capture and reach everything through their arguments.
struct Scenario {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* id;  // the test's name
  const char* name;
  // What the other process does before the events; it may check its own lot.
  void (*act)(IsolationTest& t, ProcessTest::Client& other);
  // Its lot after the events.
  void (*after)(IsolationTest& t, ProcessTest::Client& other);
};

// The bystander: one advise on the tone generator, notifications started, a
// wait held, and everything it has received so far.
class IsolationTest : public ProcessTest, public ::testing::WithParamInterface<Scenario> {
 public:
  struct Bystander {
    Client client;
    Held* wait = nullptr;
    std::vector<uint32_t> received;  // the args of its entries, in order
  };

  Bystander bystander;
  uint32_t synth = 0;

  // No event has occurred yet, so the wait must be pending. It is held before the other process
  // exists.
  void SetUp() override {
    bystander.client = Open(202);
    synth = PluginOf(bystander.client, 0);
    Advise(bystander.client, synth, kCookie);
    Start(bystander.client);
    bystander.wait = Wait(bystander.client, kSmallOffer);
    ASSERT_EQ(bystander.wait->result.kind, ServeResult::kPending);
  }

  // A wait is answered either later, with its token in the completion list, or at once, with a
  // result of kDone. Both count.
  bool Completed(const Held* h) const {
    for (const Done& d : completions)
      if (d.token == h->result.token) return true;
    return h->result.kind == ServeResult::kDone;
  }

  // Collects the bystander's answered wait and holds the next one.
  void Collect() {
    // A loop, because the next wait may itself be answered at once from entries already queued. It
    // ends with a wait held again.
    while (Completed(bystander.wait)) {
      Held* h = bystander.wait;
      EXPECT_EQ(Get32(h->out, 0), kStatusOk);
      for (uint32_t i = 0; i < h->Count(); ++i) {
        EXPECT_EQ(h->Cookie(int(i)), kCookie);
        bystander.received.push_back(Get32(h->out, 12 + 16 * i + 12));
      }
      bystander.wait = Wait(bystander.client, kSmallOffer);
    }
  }

  // Events on the tone generator, which the bystander and (where the
  // scenario advised) the other process hear; the bystander keeps waiting.
  void Events() {
    // Collecting after each event means a wait is held when the next arrives, so the bystander
    // should lose nothing although there are more events than a queue holds.
    for (uint32_t i = 0; i < kEvents; ++i) {
      EXPECT_TRUE(engine.InjectEvent(synth, kEventInjected, i));
      Collect();
    }
  }
};

void Nothing(IsolationTest&, ProcessTest::Client&) {}

const Scenario kScenarios[] = {
    {"NeverWaits", "a process that never waits loses only its own entries, and is told how many",
     [](IsolationTest& t, ProcessTest::Client& o) {
       t.Advise(o, t.synth, 0xA);
       t.Start(o);
     },
     [](IsolationTest& t, ProcessTest::Client&) {
       const ProcessReport r = t.ReportOf(101);
       // The queue fills to its share and the rest is counted as dropped: 2 * kQueueShare + 7
       // events leave kQueueShare + 7.
       EXPECT_EQ(r.queued, uint32_t(kQueueShare));
       EXPECT_EQ(r.dropped, kEvents - kQueueShare);
     }},
    {"TakesEveryRegistration", "a process that takes every registration it can is refused past its share",
     [](IsolationTest& t, ProcessTest::Client& o) {
       uint32_t taken = 0;
       // Registers the same object again and again with a new cookie, and each one takes a place.
       // The loop ends only when the engine refuses.
       for (;; ++taken) {
         Reply r = t.On(o, RegisterRequest(o.manager, t.synth, zolproto::IidOfKind(zolproto::kKindPlugin), taken));
         if (r.status() != kStatusOk) {
           EXPECT_EQ(r.status(), kStatusOutOfMemory);
           break;
         }
       }
       EXPECT_EQ(taken, uint32_t(kRegistrationShare));
     },
     [](IsolationTest& t, ProcessTest::Client&) {
       EXPECT_EQ(t.ReportOf(101).registrations, uint32_t(kRegistrationShare));
     }},
    {"HoldsEveryWait", "a process that holds every wait it can is refused the next at once",
     [](IsolationTest& t, ProcessTest::Client& o) {
       t.Start(o);
       for (int i = 0; i < kWaitShare; ++i) EXPECT_EQ(t.Wait(o, kSmallOffer)->result.kind, ServeResult::kPending);
       ProcessTest::Held* refused = t.Wait(o, kSmallOffer);
       ASSERT_EQ(refused->result.kind, ServeResult::kDone);
       EXPECT_EQ(Get32(refused->out, 0), kStatusOutOfMemory);
     },
     [](IsolationTest& t, ProcessTest::Client&) { EXPECT_EQ(t.ReportOf(101).pending, uint32_t(kWaitShare)); }},
    {"MostProcesses", "the most processes connect, each served; the next is refused at open",
     [](IsolationTest& t, ProcessTest::Client&) {
       std::vector<ProcessTest::Held*> waits;
       // The fixture, the bystander and the other process already hold slots, so this fills what
       // is left. Each process's key is also its cookie, which lets the check below match each
       // answer to its process.
       for (uint32_t key = 1000; t.Driver().ReportProcesses(nullptr, 0) < uint32_t(kMaxProcesses); ++key) {
         ProcessTest::Client c = t.Open(key);
         t.Advise(c, t.synth, key);
         t.Start(c);
         waits.push_back(t.Wait(c, kSmallOffer));
       }
       EXPECT_EQ(t.Driver().OpenConnection(9999), 0u);
       EXPECT_TRUE(t.Driver().InjectEvent(t.synth, kEventInjected, 0xF00D));
       for (size_t i = 0; i < waits.size(); ++i) {
         ASSERT_TRUE(t.Completed(waits[i])) << i;
         EXPECT_EQ(waits[i]->Count(), 1u);
         EXPECT_EQ(waits[i]->Cookie(0), 1000 + i);
       }
       // The bystander heard the probe event too. It has to be collected and then cleared, or it
       // would stand in front of the sequence the test expects and its wait would count as
       // answered.
       t.Collect();
       ASSERT_EQ(t.bystander.received.size(), 1u);
       t.bystander.received.clear();
     },
     Nothing},
    {"Stops", "a process's stop ends only its own waits",
     [](IsolationTest& t, ProcessTest::Client& o) {
       t.Start(o);
       ProcessTest::Held* mine = t.Wait(o, kSmallOffer);
       EXPECT_EQ(t.On(o, kCodeCallback, kMethodStop, o.manager).status(), kStatusOk);
       EXPECT_TRUE(t.Completed(mine));
       EXPECT_EQ(Get32(mine->out, 0), kStatusStopped);
     },
     Nothing},
    {"Closes", "closing one connection ends only the waits held on it",
     [](IsolationTest& t, ProcessTest::Client& o) {
       t.Start(o);
       // Same process and same callback manager, but another connection, so only the connection
       // tells the two waits apart.
       ProcessTest::Client second{t.Driver().OpenConnection(101), o.manager};
       ProcessTest::Held* kept = t.Wait(o, kSmallOffer);
       ProcessTest::Held* closed = t.Wait(second, kSmallOffer);
       EXPECT_FALSE(t.Driver().CloseConnection(second.connection));
       EXPECT_TRUE(t.Completed(closed));
       EXPECT_FALSE(t.Completed(kept));
     },
     Nothing},
    {"Ends", "a process that ends gives back its own and nothing of another's",
     [](IsolationTest& t, ProcessTest::Client& o) {
       t.PluginOf(o, 0);
       t.Advise(o, t.synth, 0xA);
       t.Start(o);
       t.Wait(o, kSmallOffer);
       // The process ends with a reference, a registration and a held wait outstanding and without
       // closing its connection first.
       t.Driver().EndProcess(101);
       EXPECT_EQ(t.Driver().GetStats().reclaimedRegistrations, 1u);
     },
     Nothing},
};

// Runs one scenario next to the bystander. The bystander must receive every event once and in
// order, and end with its references unchanged, its one registration, nothing dropped and one wait
// held.
TEST_P(IsolationTest, AnotherProcessIsServedInFull) {
  SCOPED_TRACE(GetParam().name);
  const ProcessReport before = ReportOf(202);
  Client other = Open(101);
  GetParam().act(*this, other);
  EXPECT_FALSE(Completed(bystander.wait)) << "the other process answered the bystander's wait";
  Events();
  GetParam().after(*this, other);

  std::vector<uint32_t> expected(kEvents);
  for (uint32_t i = 0; i < kEvents; ++i) expected[i] = i;
  EXPECT_EQ(bystander.received, expected);
  const ProcessReport now = ReportOf(202);
  EXPECT_EQ(now.references, before.references);
  EXPECT_EQ(now.registrations, 1u);
  EXPECT_EQ(now.dropped, 0u);
  EXPECT_EQ(now.pending, 1u);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, IsolationTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.id); });

}  // namespace isolation

}  // namespace
}  // namespace zoltest
