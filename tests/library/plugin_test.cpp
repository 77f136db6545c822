// The plug-in proxies, IPlugin (code 0xC5) and IPlugin2 (code 0xD8): one
// table per interface over every slot that sends a request, then the rules
// that are not per slot.
#include <gtest/gtest.h>

#include <cstring>

#include "interfaces/plugin2_proxy.h"
#include "interfaces/port_proxy.h"
#include "fail_new.h"
#include "library_fixture.h"
#include "recording_callbacks.h"
#include "slot_table.h"

namespace zoltest {
namespace {

// Checks the two plug-in proxies against a scripted device. The tables call by slot number and
// compare the request bytes, the reply size, the returned status and the caller's buffers;
// InheritedRows builds the part both interfaces share, with the interface code as the difference.
// The later tests cover what a table row cannot show: slots that send nothing, handles that become
// proxies, list cursors supplied by the driver, and refusals before sending. PluginArgs holds the
// buffers the calls work on, and a call resets those it needs, since rows run one after another on
// the same object.
constexpr uint32_t kHandle = 0x10;  // the plug-in under test
constexpr uint32_t kOther = 0x51;   // another registered proxy, passed as an argument
constexpr uint32_t kListed = 0x61;  // a plug-in the lists hand out

// What the slot calls read and write; inputs are set by each call.
struct PluginArgs {
  // Registered with the library, so as an argument it is sent as its handle, 0x51.
  IPlugin* other = nullptr;
  // Not a proxy, so as an argument it is sent as handle 0 and the call still goes through.
  int foreign = 0;  // an object of the caller's own
  // The reply pattern differs from the input pattern, so a missing write-back shows in the
  // comparison.
  const PluginBlock blockIn = Pattern<PluginBlock>(0x1000), blockOut = Pattern<PluginBlock>(0x9000);
  const FourWordBlock fourIn = Pattern<FourWordBlock>(0x400), fourOut = Pattern<FourWordBlock>(0x440);
  const SixteenWordBlock sixteenIn = Pattern<SixteenWordBlock>(0x1600), sixteenOut = Pattern<SixteenWordBlock>(0x1640);
  const DataSelector selector = Pattern<DataSelector>(0x5E1);
  const WordPair pair = Pattern<WordPair>(0x8A1);
  PluginBlock block;
  FourWordBlock four;
  SixteenWordBlock sixteen;
  WordPair pairArg;
  uint8_t data[6];
  uint32_t value = 0;
  IPluginEngine* engine = nullptr;
  IPluginPort* port = nullptr;
  uint32_t count = 0;
  // Room for three entries of 8 bytes, a tag word and a word that holds first a handle and later a
  // proxy.
  PluginListEntry list[3];
  PluginListEntry* cursor = nullptr;

  void SetData() { std::memcpy(data, "abcdef", 6); }
  void SetList() {
    // On the way in, count is the capacity of the list and cursor its start; the call replaces
    // both with what the reply says.
    count = 3;
    cursor = list;
    // The filler marks entries that no reply has touched; ExpectListed looks for it in the third
    // one.
    for (PluginListEntry& e : list) e = {0xEE, 0xEE};
  }
  // A list reply: status, count 7, the cursor after two entries, one plug-in and one empty entry.
  Answer ListReply(HRESULT status) const {
    // The cursor is 16 bytes past the start, which at 8 bytes an entry means two entries. The
    // whole reply is 12 + 16 = 28 bytes, less than the 36 the caller offered room for.
    return Gives(Wire().W(status).W(7).W(Addr(list) + 16).W(0xA).W(kListed).W(0xB).W(0));
  }
  void ExpectListed() {
    // The reply's count is handed on as it is, even above the capacity of 3. How many entries are
    // taken depends on the cursor, not on this number.
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(cursor, list + 2);
    EXPECT_EQ(list[0].tag, 0xAu);
    // The list's word for the plug-in was handle 0x61 in the reply and must now be the address of
    // a proxy for it.
    IPlugin* listed = AsPlugin(list[0].plugin);
    ExpectProxy(listed, kListed, IID_IPlugin);  // first generation on both interfaces
    EXPECT_EQ(list[1].tag, 0xBu);
    // An entry with handle 0 stays 0 and gets no proxy, unlike the get-object calls, where handle
    // 0 does give one.
    EXPECT_EQ(list[1].plugin, 0u);
    EXPECT_EQ(list[2].tag, 0xEEu);  // beyond the cursor: untouched
  }
};

class PluginTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    a.other = Wrap<IPlugin>(kOther, IID_IPlugin);
    // Both interfaces are wrapped over the same handle, so the code in the request, 0xC5 or 0xD8,
    // is what tells their calls apart.
    plugin = Wrap<IPlugin>(kHandle, IID_IPlugin);
    plugin2 = Wrap<IPlugin2>(kHandle, IID_IPlugin2);
    device.ClearRecords();
  }

  // Slots 4 to 17, which both generations serve alike under their own code.
  std::vector<SlotRow> InheritedRows(const Head& H, const void* p) {
    PluginArgs& a = this->a;
    return {
        {.slot = 4,
         .name = "ExchangePluginBlock",
         .call =
             [&a, p] {
               a.block = a.blockIn;
               return CallSlot(p, 4, &a.block);
             },
         .request = H(1).Rec(a.blockIn),
         .reply = Gives(Wire().W(kFail).Rec(a.blockOut)),
         .status = kFail,
         .sees = [&a] { EXPECT_TRUE(SameBytes(a.block, a.blockOut)); }},
        {.slot = 5,
         .name = "ExchangeData",
         .call =
             [&a, p] {
               a.SetData();
               return CallSlot(p, 5, a.selector, 6u, a.data);
             },
         .request = H(2).Rec(a.selector).W(6).Raw("abcdef", 6),
         .reply = Gives(Wire().W(kFail).Raw("uvwxyz", 6)),
         .status = kFail,
         .sees = [&a] { EXPECT_EQ(std::memcmp(a.data, "uvwxyz", 6), 0); }},
        {.slot = 6,
         .name = "ExchangeValue",
         .call =
             [&a, p] {
               a.value = 0x1234;
               return CallSlot(p, 6, &a.value);
             },
         .request = H(3).W(0x1234),
         .reply = Answer::Words({uint32_t(kFail), 0x5678}),
         .status = kFail,
         .sees = [&a] { EXPECT_EQ(a.value, 0x5678u); }},
        {.slot = 7,
         .name = "GetEngine",
         .call = [&a, p] { return CallSlot(p, 7, &a.engine); },
         .request = H(4).W(0),
         .address = "result",
         .reply = Answer::Words({S_FALSE, 0x41}),
         .status = S_OK,
         .sees = [&a] { ExpectProxy(a.engine, 0x41, IID_IPluginEngine); }},
        {.slot = 8,
         .name = "SendObjectA",
         .call = [&a, p] { return CallSlot(p, 8, a.other); },
         .request = H(5).W(kOther),
         .reply = Answer::Words({kPass, 0}),
         .status = kPass},
        {.slot = 9,
         .name = "SendObjectB",
         .call = [&a, p] { return CallSlot(p, 9, &a.foreign); },
         .request = H(6).W(0),
         .reply = Answer::Words({kPass, 0}),
         .status = kPass},
        {.slot = 10,
         .name = "SignalA",
         .call = [p] { return CallSlot(p, 10); },
         .request = H(7),
         .reply = Answer::Words({kPass, 0}),
         .status = kPass},
        {.slot = 11,
         .name = "SignalB",
         .call = [p] { return CallSlot(p, 11); },
         .request = H(8),
         .reply = Answer::Words({kPass, 0}),
         .status = kPass},
        {.slot = 12,
         .name = "SignalC",
         .call = [p] { return CallSlot(p, 12); },
         .request = H(9),
         .reply = Answer::Words({kPass, 0}),
         .status = kPass},
        {.slot = 13,
         .name = "GetPortA",
         .call = [&a, p] { return CallSlot(p, 13, 2u, &a.port); },
         .request = H(10).W(2).W(0),
         .address = "result",
         .reply = Answer::Words({S_OK, 0x42}),
         .status = S_OK,
         .sees = [&a] { ExpectProxy(a.port, 0x42, IID_IPluginPort); }},
        {.slot = 14,
         .name = "GetPortB",
         .call = [&a, p] { return CallSlot(p, 14, 3u, &a.port); },
         .request = H(11).W(3).W(0),
         .address = "result",
         .reply = Answer::Words({S_OK, 0x43}),
         .status = S_OK,
         .sees = [&a] { ExpectProxy(a.port, 0x43, IID_IPluginPort); }},
        {.slot = 15,
         .name = "ExchangeFourWords",
         .call =
             [&a, p] {
               a.four = a.fourIn;
               return CallSlot(p, 15, &a.four);
             },
         .request = H(12).Rec(a.fourIn),
         .reply = Gives(Wire().W(kFail).Rec(a.fourOut)),
         .status = kFail,
         .sees = [&a] { EXPECT_TRUE(SameBytes(a.four, a.fourOut)); }},
        // S_FALSE from the driver, S_OK once an entry became a proxy.
        {.slot = 17,
         .name = "ListPlugins",
         .call =
             [&a, p] {
               a.SetList();
               return CallSlot(p, 17, kChunk, &a.count, &a.cursor);
             },
         .request = H(14).W(14).Raw(kChunk, 14).W(3).W(Addr(a.list)),
         .reply = a.ListReply(S_FALSE),
         .status = S_OK,
         .sees = [&a] { a.ExpectListed(); }},
    };
  }

  PluginArgs a;
  IPlugin* plugin = nullptr;
  IPlugin2* plugin2 = nullptr;
};

TEST_F(PluginTest, PluginTable) {
  const void* p = plugin;
  const Head H{0xC5, kHandle};
  RunTable(device, lists::kPlugin, InheritedRows(H, p),
           {{.slot = 3,
             .name = "SendObjectPair",
             .call = [this, p] { return CallSlot(p, 3, a.other, &a.foreign); },
             .request = H(0).W(kOther).W(0),
             .reply = Answer::Words({kPass, 0}),
             .status = kPass}});
}

TEST_F(PluginTest, Plugin2Table) {
  const void* p = plugin2;
  const Head H{0xD8, kHandle};
  const Answer pass = Answer::Words({kPass, 0});
  const std::vector<SlotRow> own = {
      {.slot = 20,
       .name = "SendBytes",
       .call = [p] { return CallSlot(p, 20, 5u, "hello"); },
       .request = H(17).W(5).Raw("hello", 5),
       .reply = pass,
       .status = kPass},
      {.slot = 21,
       .name = "ExchangeValueB",
       .call =
           [this, p] {
             a.value = 0x2121;
             return CallSlot(p, 21, &a.value);
           },
       .request = H(18).W(0x2121),
       .reply = Answer::Words({uint32_t(kFail), 0x2122}),
       .status = kFail,
       .sees = [this] { EXPECT_EQ(a.value, 0x2122u); }},
      {.slot = 22,
       .name = "ExchangeSixteenWords",
       .call =
           [this, p] {
             a.sixteen = a.sixteenIn;
             return CallSlot(p, 22, 9u, &a.sixteen);
           },
       .request = H(19).W(9).Rec(a.sixteenIn),
       .reply = Gives(Wire().W(kFail).Rec(a.sixteenOut)),
       .status = kFail,
       .sees = [this] { EXPECT_TRUE(SameBytes(a.sixteen, a.sixteenOut)); }},
      {.slot = 23,
       .name = "ExchangeFourWordsAt",
       .call =
           [this, p] {
             a.four = a.fourIn;
             return CallSlot(p, 23, 1u, 2u, &a.four);
           },
       .request = H(20).W(1).W(2).Rec(a.fourIn),
       .reply = Gives(Wire().W(kFail).Rec(a.fourOut)),
       .status = kFail,
       .sees = [this] { EXPECT_TRUE(SameBytes(a.four, a.fourOut)); }},
      {.slot = 24,
       .name = "SendObjectC",
       .call = [this, p] { return CallSlot(p, 24, a.other); },
       .request = H(21).W(kOther),
       .reply = pass,
       .status = kPass},
      {.slot = 25,
       .name = "SignalD",
       .call = [p] { return CallSlot(p, 25); },
       .request = H(22),
       .reply = pass,
       .status = kPass},
      {.slot = 26,
       .name = "ListPluginsWithData",
       .call =
           [this, p] {
             a.SetList();
             return CallSlot(p, 26, kChunk, &a.count, &a.cursor, 3u, "xyz");
           },
       .request = H(23).W(14).Raw(kChunk, 14).W(3).W(Addr(a.list)).W(3).Raw("xyz", 3),
       .reply = a.ListReply(S_OK),
       .status = S_OK,
       .sees = [this] { a.ExpectListed(); }},
      {.slot = 27,
       .name = "SendValueA",
       .call = [p] { return CallSlot(p, 27, 0x27u); },
       .request = H(24).W(0x27),
       .reply = pass,
       .status = kPass},
      {.slot = 28,
       .name = "SignalE",
       .call = [p] { return CallSlot(p, 28); },
       .request = H(25),
       .reply = pass,
       .status = kPass},
      {.slot = 29,
       .name = "ExchangeDataB",
       .call =
           [this, p] {
             a.SetData();
             return CallSlot(p, 29, a.selector, 6u, a.data);
           },
       .request = H(26).Rec(a.selector).W(6).Raw("abcdef", 6),
       .reply = Gives(Wire().W(kFail).Raw("uvwxyz", 6)),
       .status = kFail,
       .sees = [this] { EXPECT_EQ(std::memcmp(a.data, "uvwxyz", 6), 0); }},
      {.slot = 30,
       .name = "SendObjectD",
       .call = [this, p] { return CallSlot(p, 30, &a.foreign); },
       .request = H(27).W(0),
       .reply = pass,
       .status = kPass},
      {.slot = 31,
       .name = "SendWordPair",
       .call =
           [this, p] {
             a.pairArg = a.pair;
             return CallSlot(p, 31, &a.pairArg);
           },
       .request = H(28).Rec(a.pair),
       .reply = Gives(Wire().W(kPass).W(0xDEAD)),
       .status = kPass,
       .sees = [this] { EXPECT_TRUE(SameBytes(a.pairArg, a.pair)); }},
      {.slot = 33,
       .name = "SendValueB",
       .call = [p] { return CallSlot(p, 33, 0x33u); },
       .request = H(29).W(0x33),
       .reply = pass,
       .status = kPass},
      {.slot = 34,
       .name = "ExchangeValueC",
       .call =
           [this, p] {
             a.value = 0x3434;
             return CallSlot(p, 34, &a.value);
           },
       .request = H(30).W(0x3434),
       .reply = Answer::Words({uint32_t(kFail), 0x3435}),
       .status = kFail,
       .sees = [this] { EXPECT_EQ(a.value, 0x3435u); }},
      {.slot = 35,
       .name = "SendBytesWithValue",
       .call = [p] { return CallSlot(p, 35, 5u, "hello", 0x35u); },
       .request = H(31).W(5).Raw("hello", 5).W(0x35),
       .reply = pass,
       .status = kPass},
      {.slot = 36,
       .name = "SendValueC",
       .call = [p] { return CallSlot(p, 36, 0x36u); },
       .request = H(32).W(0x36),
       .reply = pass,
       .status = kPass},
      {.slot = 37,
       .name = "SendValueD",
       .call = [p] { return CallSlot(p, 37, 0x37u); },
       .request = H(33).W(0x37),
       .reply = pass,
       .status = kPass},
      {.slot = 38,
       .name = "SignalF",
       .call = [p] { return CallSlot(p, 38); },
       .request = H(34),
       .reply = pass,
       .status = kPass},
      {.slot = 39,
       .name = "SendValueE",
       .call = [p] { return CallSlot(p, 39, 0x39u); },
       .request = H(35).W(0x39),
       .reply = pass,
       .status = kPass},
  };
  RunTable(device, lists::kPlugin2, InheritedRows(H, p), own);
}

// Slots kept in the table that never reach the driver: IPlugin2 gives up
// slot 3, which IPlugin still sends as method 0 (its table row).
TEST_F(PluginTest, SlotsThatSendNothing) {
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
  } cases[] = {
      {"IPlugin Reserved", [this] { return CallSlot(plugin, 16, 1u, 2u, 3u, 4u); }},
      {"IPlugin2 SendObjectPair", [this] { return CallSlot(plugin2, 3, a.other, a.other); }},
      {"IPlugin2 Reserved", [this] { return CallSlot(plugin2, 16, 1u, 2u, 3u, 4u); }},
      {"IPlugin2 SendToRegistration without a callback manager", [this] { return CallSlot(plugin2, 32, 1u, 2u); }},
  };
  // Takes the callback manager away from the proxy for as long as this object lives, which must
  // cover the loop: the last case expects E_FAIL because there is no manager to ask.
  HoldCallbacks<IPlugin2> none(plugin2, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.ClearRecords();
    EXPECT_EQ(c.call(), E_FAIL);
    // A failure alone would not be enough, since a request could have gone out first.
    EXPECT_TRUE(device.requests().empty());
  }
}

TEST_F(PluginTest, SendToRegistrationIsCarriedOutByTheHeldCallbackManager) {
  RecordingCallbacks manager;
  {
    // The inner block ends the hold while manager still exists, so the proxy is not left with a
    // manager that has been destroyed.
    HoldCallbacks<IPlugin2> held(plugin2, &manager);
    // Both a failure and a success are tried, to show that the manager's status is returned
    // unchanged.
    manager.answer = kFail;
    EXPECT_EQ(CallSlot(plugin2, 32, 7u, 0xCAFEu), kFail);
    manager.answer = kPass;
    // Goes through the interface method instead of the slot number; both routes must end in the
    // same manager call.
    EXPECT_EQ(plugin2->SendToRegistration(8, 9), kPass);
  }
  using Call = RecordingCallbacks::Forwarded;
  // Two calls of the manager's operation 13, in order, each with its two arguments and no attached
  // bytes.
  EXPECT_EQ(manager.calls, (std::vector<Call>{{13, {7, 0xCAFE}, {}}, {13, {8, 9}, {}}}));
  EXPECT_TRUE(device.requests().empty());  // the manager's own channel, not the plug-in's
}

// The get-object rule, shown on GetPortA: the driver's failures pass with a
// null pointer, any success gives a proxy or the proxy core's failure; a
// handle that cannot become a proxy has its reference given back.
TEST_F(PluginTest, GetObjectRule) {
  struct Case {
    const char* name;
    Answer reply;
    bool refuseOpens;
    uint32_t failNew;  // the nth nothrow new of the call fails
    HRESULT status;
    bool proxy;
    uint32_t handle;
    int givenBack;  // remote Releases of 0x42
  } cases[] = {
      {"failure status", Answer::Words({uint32_t(kFail), 0x42}), false, 0, kFail, false, 0, 0},
      {"failed transfer", Answer::Failed(), false, 0, E_FAIL, false, 0, 0},
      {"S_FALSE with a handle", Answer::Words({S_FALSE, 0x42}), false, 0, S_OK, true, 0x42, 0},
      {"handle 0", Answer::Words({S_OK, 0}), false, 0, S_OK, true, 0, 0},
      {"proxy cannot be opened", Answer::Words({S_OK, 0x42}), true, 0, E_FAIL, false, 0, 1},
      {"no memory for the proxy", Answer::Words({S_OK, 0x42}), false, 1, E_OUTOFMEMORY, false, 0, 1},
      {"no memory for its registry entry", Answer::Words({S_OK, 0x42}), false, 2, E_OUTOFMEMORY, false, 0, 1},
      {"success without the handle", Answer::Short(WordBytes({S_OK, 0x42}), 4), false, 0, E_FAIL, false, 0, 0},
      {"success with part of the handle", Answer::Short(WordBytes({S_OK, 0x42}), 7), false, 0, E_FAIL, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.Queue(c.reply);
    device.ClearRecords();
    IPluginPort* port = reinterpret_cast<IPluginPort*>(1);
    EXPECT_EQ(WhileWrapFails(c.refuseOpens, c.failNew, [&] { return plugin->GetPortA(2, &port); }), c.status);
    EXPECT_EQ(RemoteReleasesOf(0x42), c.givenBack);
    if (c.givenBack) {
      EXPECT_EQ(device.requests().back().bytes, WordBytes({0xC3, 2, 0x42, zol::kKindPluginPort}));
    }
    if (c.proxy)
      ExpectProxy(port, c.handle, IID_IPluginPort);
    else
      EXPECT_EQ(port, nullptr);
  }
}

TEST_F(PluginTest, TheSameHandleTwiceIsTheSameProxyWithTwoReferences) {
  IPluginPort* first = nullptr;
  IPluginPort* second = nullptr;
  device.QueueWords({S_OK, 0x42});
  ASSERT_EQ(plugin->GetPortA(1, &first), S_OK);
  device.QueueWords({S_OK, 0x42});
  ASSERT_EQ(plugin2->GetPortB(1, &second), S_OK);  // another interface, another code: still IPluginPort
  // The second reply names a handle that already has a port proxy, so the lookup must find that
  // one and not build another.
  EXPECT_EQ(first, second);
  // One reference for each successful call, matched by the two releases at the end.
  EXPECT_EQ(static_cast<zol::PluginPortProxy*>(first)->refs(), 2);
  // IPlugin2 also hands out first-generation ports, so nothing may be registered under the
  // second-generation kind.
  EXPECT_EQ(zol::FindProxy(0x42, zol::kKindPluginPort2), nullptr);
  first->Release();
  second->Release();
}

// Requests whose form depends on the arguments: no chunk, no count, empty data.
TEST_F(PluginTest, RequestForms) {
  const Answer pass = Answer::Words({kPass, 0, 0});
  std::vector<SlotRow> rows = {
      {.slot = 17,
       .name = "ListPlugins without a chunk: count and cursor unused",
       .call =
           [this] {
             a.SetList();
             return plugin->ListPlugins(nullptr, &a.count, &a.cursor);
           },
       .request = WordBytes({0xC5, 14, kHandle, 0, 0, 0}),
       .reply = Answer::Words({kPass, 9, 0x1234}),
       .status = kPass,
       .sees =
           [this] {
             EXPECT_EQ(a.count, 3u);
             EXPECT_EQ(a.cursor, a.list);
           }},
      {.slot = 17,
       .name = "ListPlugins without count or cursor",
       .call = [this] { return plugin->ListPlugins(kChunk, nullptr, nullptr); },
       .request = Wire().W(0xC5).W(14).W(kHandle).W(14).Raw(kChunk, 14).W(0).W(0),
       .reply = pass,
       .status = kPass},
      {.slot = 26,
       .name = "ListPluginsWithData without a chunk still sends the data",
       .call =
           [this] {
             a.SetList();
             return plugin2->ListPluginsWithData(nullptr, &a.count, &a.cursor, 3, "xyz");
           },
       .request = Wire().W(0xD8).W(23).W(kHandle).W(0).W(0).W(0).W(3).Raw("xyz", 3),
       .reply = pass,
       .status = kPass,
       .sees = [this] { EXPECT_EQ(a.count, 3u); }},
      {.slot = 26,
       .name = "ListPluginsWithData with no data",
       .call =
           [this] {
             a.SetList();
             a.count = 0;
             return plugin2->ListPluginsWithData(kChunk, &a.count, &a.cursor, 0, nullptr);
           },
       .request = Wire().W(0xD8).W(23).W(kHandle).W(14).Raw(kChunk, 14).W(0).W(Addr(a.list)).W(0),
       .reply = Answer::Words({kPass, 0, Addr(a.list)}),
       .status = kPass},
      {.slot = 5,
       .name = "ExchangeData of nothing",
       .call = [this] { return plugin->ExchangeData(a.selector, 0, nullptr); },
       .request = Wire().W(0xC5).W(2).W(kHandle).Rec(a.selector).W(0),
       .reply = pass,
       .status = kPass},
      {.slot = 20,
       .name = "SendBytes of nothing",
       .call = [this] { return plugin2->SendBytes(0, nullptr); },
       .request = WordBytes({0xD8, 17, kHandle, 0}),
       .reply = pass,
       .status = kPass},
      {.slot = 35,
       .name = "SendBytesWithValue of nothing",
       .call = [this] { return plugin2->SendBytesWithValue(0, nullptr, 0x99); },
       .request = WordBytes({0xD8, 31, kHandle, 0, 0x99}),
       .reply = pass,
       .status = kPass},
  };
  RunRows(device, rows);
}

TEST_F(PluginTest, AFailedListStillWritesBackButConvertsNothing) {
  a.SetList();
  // Same reply as in the tables except for the status, so what differs below is due to the failure
  // alone.
  device.Queue(a.ListReply(kFail));
  EXPECT_EQ(plugin->ListPlugins(kChunk, &a.count, &a.cursor), kFail);
  EXPECT_EQ(a.count, 7u);
  EXPECT_EQ(a.cursor, a.list + 2);
  EXPECT_EQ(a.list[0].plugin, kListed);  // still the handle
  // No proxy may be left in the registry for a handle that the caller still sees as a plain
  // number.
  EXPECT_EQ(zol::FindProxyByHandle(kListed), nullptr);
}

// An entry whose proxy cannot be had fails the list, and nothing the reply
// carried stays held: the proxies made or found so far are released, the
// handles after it given back, and every entry written is left with a null
// plug-in (tags, count and cursor as the reply set them).
TEST_F(PluginTest, AListThatCannotBeWrappedHoldsNothing) {
  IPlugin* known = Wrap<IPlugin>(0x61, IID_IPlugin);
  for (const WrapFailure& c : kWrapFailures) {
    SCOPED_TRACE(c.name);
    a.SetList();
    device.ClearRecords();
    device.Queue(Gives(Wire().W(S_OK).W(3).W(Addr(a.list) + 24).W(1).W(0x61).W(2).W(0x62).W(3).W(0x63)));
    EXPECT_EQ(
        WhileWrapFails(c.refuseOpens, c.failNew, [&] { return plugin->ListPlugins(kChunk, &a.count, &a.cursor); }),
        c.result);
    EXPECT_EQ(a.count, 3u);
    EXPECT_EQ(a.cursor, a.list + 3);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(a.list[i].tag, i + 1);
      EXPECT_EQ(a.list[i].plugin, 0u);
    }
    EXPECT_EQ(static_cast<zol::PluginProxy*>(known)->refs(), 1);
    for (uint32_t h : {0x61u, 0x62u, 0x63u}) EXPECT_EQ(RemoteReleasesOf(h), 1) << std::hex << h;
    EXPECT_EQ(zol::FindProxyByHandle(0x62), nullptr);
    EXPECT_EQ(zol::FindProxyByHandle(0x63), nullptr);
  }
  known->Release();
}

// The reply's cursor is the driver's word: taken only when it lies on whole
// entries within the caller's list and those entries arrived.
TEST_F(PluginTest, HostileCursorsAreRefusedAndLeaveTheListAlone) {
  struct Form {
    const char* name;
    std::function<HRESULT(PluginArgs&)> call;
  } forms[] = {
      {"ListPlugins", [this](PluginArgs& x) { return plugin->ListPlugins(kChunk, &x.count, &x.cursor); }},
      {"ListPluginsWithData",
       [this](PluginArgs& x) { return plugin2->ListPluginsWithData(kChunk, &x.count, &x.cursor, 1, "z"); }},
  };
  for (const Form& form : forms) {
    for (const CursorCase& c : kCursorCases) {
      SCOPED_TRACE(std::string(form.name) + ": " + c.name);
      // A new set of arguments for each case, so that a list changed by one case cannot affect the
      // next.
      PluginArgs x;
      x.SetList();
      // INT32_MIN stands for a null cursor. Any other value is a distance in bytes from the start
      // of the list, so a case can also point before it or between entries.
      uint32_t end = c.advance == INT32_MIN ? 0 : Addr(x.list) + c.advance;
      // A full reply of 12 + 3 x 8 = 36 bytes. The handles are 0, so an accepted list creates no
      // proxies that would need releasing.
      Bytes reply = Wire().W(S_OK).W(2).W(end).W(1).W(0).W(2).W(0).W(3).W(0);
      // Sets how many bytes arrive, so the cursor can claim entries that the reply does not hold.
      reply.resize(c.delivered);
      device.Queue(Gives(reply));
      // Taken before the call, so that a refused list can be checked for having registered
      // nothing.
      int32_t registered = zol::RegisteredProxyCount();
      HRESULT hr = form.call(x);
      if (c.accepted) {
        EXPECT_EQ(hr, S_OK);
        // An accepted case covers the whole list, so the cursor ends after the third entry and
        // that entry holds its new tag.
        EXPECT_EQ(x.cursor, x.list + 3);
        EXPECT_EQ(x.list[2].tag, 3u);
        continue;
      }
      ExpectListRefused(hr, x, registered);
    }
  }
}

// Buffers that cannot be had, because the private heap refuses (the request
// or the reply) or because a length does not fit 32 bits: E_OUTOFMEMORY,
// nothing sent, nothing written.
TEST_F(PluginTest, NothingIsSentWhenBuffersCannotBeHad) {
  // The last four bytes, high byte first, are a length of 0xFFFFFFF0, and 24 more passes 32 bits.
  // The array has just 8 bytes, so the size has to be refused before the chunk is copied.
  uint8_t hugeChunk[8] = {'L', 'I', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xF0};
  struct Case {
    const char* name;
    uint32_t failAlloc;  // the HeapAlloc that fails; 0 for a length beyond 32 bits
    // The size cases wrap in 32 bits: 16 + 0xFFFFFFF0 and 20 + 0xFFFFFFEC give 0, and 28 + 14 +
    // 0xFFFFFFE0 gives 10. An unchecked sum would lead to a tiny buffer and a huge copy.
    std::function<HRESULT()> call;
    // Only the capacity case changes this: 8 x 0x20000000 is 2^32, so in 32 bits the reply size
    // would shrink to 12.
    uint32_t capacity = 3;
  } cases[] = {
      {"ExchangeData request", 1, [this] { return plugin->ExchangeData(a.selector, 6, a.data); }},
      {"ExchangeData reply", 2, [this] { return plugin->ExchangeData(a.selector, 6, a.data); }},
      {"ExchangeData 32 + size", 0, [this] { return plugin->ExchangeData(a.selector, 0xFFFFFFE0, a.data); }},
      {"IPlugin2 ExchangeData reply", 2, [this] { return plugin2->ExchangeData(a.selector, 6, a.data); }},
      {"ExchangeDataB request", 1, [this] { return plugin2->ExchangeDataB(a.selector, 6, a.data); }},
      {"ExchangeDataB reply", 2, [this] { return plugin2->ExchangeDataB(a.selector, 6, a.data); }},
      {"ListPlugins request", 1, [this] { return plugin->ListPlugins(kChunk, &a.count, &a.cursor); }},
      {"ListPlugins reply", 2, [this] { return plugin->ListPlugins(kChunk, &a.count, &a.cursor); }},
      {"ListPlugins without a chunk", 2, [this] { return plugin->ListPlugins(nullptr, &a.count, &a.cursor); }},
      {"ListPlugins 24 + len", 0, [&] { return plugin->ListPlugins(hugeChunk, &a.count, &a.cursor); }},
      {"ListPlugins 12 + 8 x capacity", 0, [this] { return plugin->ListPlugins(kChunk, &a.count, &a.cursor); },
       0x20000000},
      {"ListPluginsWithData request", 1,
       [this] { return plugin2->ListPluginsWithData(kChunk, &a.count, &a.cursor, 3, "xyz"); }},
      {"ListPluginsWithData reply", 2,
       [this] { return plugin2->ListPluginsWithData(kChunk, &a.count, &a.cursor, 3, "xyz"); }},
      {"ListPluginsWithData 28 + len + size", 0,
       [this] { return plugin2->ListPluginsWithData(kChunk, &a.count, &a.cursor, 0xFFFFFFE0, "xyz"); }},
      {"SendBytes request", 1, [this] { return plugin2->SendBytes(6, a.data); }},
      {"SendBytes 16 + size", 0, [this] { return plugin2->SendBytes(0xFFFFFFF0, a.data); }},
      {"SendBytesWithValue request", 1, [this] { return plugin2->SendBytesWithValue(6, a.data, 1); }},
      {"SendBytesWithValue 20 + size", 0, [this] { return plugin2->SendBytesWithValue(0xFFFFFFEC, a.data, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.SetData();
    a.SetList();
    // Must follow SetList, which puts the count back to 3.
    a.count = c.capacity;
    device.ClearRecords();
    // The count of allocations begins here; 0 lets them all succeed, so those cases fail on the
    // length alone.
    ZolHostFailHeapAlloc(c.failAlloc);
    HRESULT hr = c.call();
    ZolHostFailHeapAlloc(0);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_TRUE(device.requests().empty());
    EXPECT_EQ(std::memcmp(a.data, "abcdef", 6), 0);
    // The count is compared with the capacity passed in, since one case starts from a number other
    // than 3.
    EXPECT_EQ(a.count, c.capacity);
    EXPECT_EQ(a.cursor, a.list);
  }
}

// Pointers an operation must read or write through; a size of 0 needs no data.
TEST_F(PluginTest, NullPointersAreRefusedBeforeSending) {
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
  } cases[] = {
      {"ExchangePluginBlock", [this] { return plugin->ExchangePluginBlock(nullptr); }},
      {"ExchangeData", [this] { return plugin->ExchangeData(a.selector, 4, nullptr); }},
      {"ExchangeValue", [this] { return plugin->ExchangeValue(nullptr); }},
      {"GetEngine", [this] { return plugin->GetEngine(nullptr); }},
      {"GetPortA", [this] { return plugin->GetPortA(1, nullptr); }},
      {"ExchangeFourWords", [this] { return plugin->ExchangeFourWords(nullptr); }},
      {"SendBytes", [this] { return plugin2->SendBytes(4, nullptr); }},
      {"ExchangeSixteenWords", [this] { return plugin2->ExchangeSixteenWords(1, nullptr); }},
      {"ExchangeFourWordsAt", [this] { return plugin2->ExchangeFourWordsAt(1, 2, nullptr); }},
      {"ListPluginsWithData data",
       [this] {
         // Gives the call a valid count and cursor, so that the missing data is the only thing
         // left to refuse. The size is 4; with size 0 a null pointer is accepted.
         a.SetList();
         return plugin2->ListPluginsWithData(kChunk, &a.count, &a.cursor, 4, nullptr);
       }},
      {"SendWordPair", [this] { return plugin2->SendWordPair(nullptr); }},
      {"ExchangeValueC", [this] { return plugin2->ExchangeValueC(nullptr); }},
      {"SendBytesWithValue", [this] { return plugin2->SendBytesWithValue(4, nullptr, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so a request seen below belongs to this call.
    device.ClearRecords();
    EXPECT_EQ(c.call(), E_POINTER);
    EXPECT_TRUE(device.requests().empty());
  }
}

}  // namespace
}  // namespace zoltest
