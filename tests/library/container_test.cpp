// The container proxies, IPluginContainer (code 0xC9) and IPluginContainer2
// (code 0xE0): one table over the slots both generations have, with each
// generation's method numbers side by side, a table of the second
// generation's own slots, then the rules that are not per slot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interfaces/container2_proxy.h"
#include "interfaces/plugin_proxy.h"
#include "library_fixture.h"
#include "recording_callbacks.h"
#include "slot_table.h"

namespace zoltest {
namespace {

constexpr uint32_t kHandle = 0x30;  // the container object
constexpr uint32_t kFirstCode = 0xC9, kSecondCode = 0xE0;
constexpr uint32_t kOther = 0x51;   // another registered proxy, passed as an argument
constexpr uint32_t kListed = 0x61;  // a plug-in the lists hand out

// With 4 data bytes: 12 bytes, no pad.
const uint8_t kEvenChunk[12] = {'L', 'I', 'S', 'T', 0, 0, 0, 4, 'a', 'b', 'c', 'd'};

// An entry's plugin word is 32 bits wide and holds a handle before conversion and a pointer after
// it. The step through uintptr_t widens it with zeros.
IUnknown* AsObject(uint32_t entryWord) { return reinterpret_cast<IUnknown*>(static_cast<uintptr_t>(entryWord)); }

// What the slot calls read and write; inputs are set by each call.
struct ContainerArgs {
  IPlugin* other = nullptr;
  // Its address is not that of a registered proxy, so the operations that take an object send the
  // handle 0 for it.
  int foreign = 0;  // an object of the caller's own
  // In and out patterns start from different seeds, so a block the reply never reached cannot pass
  // for one that was overwritten.
  const PluginBlock blockIn = Pattern<PluginBlock>(0x1000), blockOut = Pattern<PluginBlock>(0x9000);
  const FourWordBlock fourIn = Pattern<FourWordBlock>(0x400), fourOut = Pattern<FourWordBlock>(0x440);
  const DataSelector selector = Pattern<DataSelector>(0x5E1);
  const GUID id = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  PluginBlock block;
  FourWordBlock four;
  uint8_t data[8];  // three bytes of data, then bytes no operation may touch
  uint32_t value = 0;
  IPluginEngine* engine = nullptr;
  IPluginPort* port = nullptr;
  IPlugin* plugin = nullptr;
  IPlugin2* plugin2 = nullptr;
  uint32_t count = 0;
  PluginListEntry list[3];
  PluginListEntry* cursor = nullptr;

  // Copies the eight characters without the literal's closing zero, which would not fit.
  void SetData() { std::memcpy(data, "abcGUARD", 8); }
  // The second comparison catches a write past the three data bytes, for example padding copied
  // back to the caller.
  bool DataIs(const char* three) const {
    return std::memcmp(data, three, 3) == 0 && !std::memcmp(data + 3, "GUARD", 5);
  }
  // Offers room for three entries, with the cursor at the first. The 0xEE filling shows later
  // which entries an operation left alone.
  void SetList() {
    count = 3;
    cursor = list;
    for (PluginListEntry& e : list) e = {0xEE, 0xEE};
  }
  // A list reply: status, count 7, the cursor after two entries, one plug-in and one empty entry.
  Answer ListReply(HRESULT status, uint32_t handle = kListed) const {
    // The words make 12 + 2 x 8 = 28 bytes, and the cursor is the list's address plus 16. The
    // count of 7 is larger than the list on purpose: it is passed on as a number, while the cursor
    // decides how many entries are taken.
    return Gives(Wire().W(status).W(7).W(Addr(list) + 16).W(0xA).W(handle).W(0xB).W(0));
  }
};

class ContainerTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Registered so that an operation given this pointer can turn it into the handle 0x51.
    a.other = Wrap<IPlugin>(kOther, IID_IPlugin);
    container = Wrap<IPluginContainer>(kHandle, IID_IPluginContainer);
    // Both generations are wrapped around the same handle, so the requests of the shared rows
    // differ in code, method and form but not in the object word.
    container2 = Wrap<IPluginContainer2>(kHandle, IID_IPluginContainer2);
    device.ClearRecords();
  }

  // Slots 4 to 26, which both generations send; M(first, second) is the
  // method number of each generation.
  std::vector<SlotRow> SharedRows(const Head& H) {
    const bool second = H.code == kSecondCode;
    const void* p = second ? static_cast<const void*>(container2) : container;
    auto M = [second](uint32_t first, uint32_t other) { return second ? other : first; };
    ContainerArgs& a = this->a;
    const Answer pass = Answer::Words({kPass, 0});
    // Only the first generation pads ExchangeData, with 8192 zero bytes each way.
    const Bytes padding(second ? 0 : 8192, 0), replyPadding(second ? 0 : 8192, 0x55);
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
               return CallSlot(p, 5, a.selector, 3u, a.data);
             },
         .request = H(M(16, 2)).Rec(a.selector).W(3).Raw("abc", 3).Raw(padding.data(), padding.size()),
         .reply = Gives(Wire().W(kFail).Raw("uvw", 3).Raw(replyPadding.data(), replyPadding.size())),
         .status = kFail,
         .sees = [&a] { EXPECT_TRUE(a.DataIs("uvw")); }},
        {.slot = 6,
         .name = "ExchangeValue",
         .call =
             [&a, p] {
               a.value = 0x66;
               return CallSlot(p, 6, &a.value);
             },
         .request = H(M(2, 3)).W(0x66),
         .reply = Answer::Words({uint32_t(kFail), 0x67}),
         .status = kFail,
         .sees = [&a] { EXPECT_EQ(a.value, 0x67u); }},
        // The first generation sends the result slot as the value 0, the second as an address.
        {.slot = 7,
         .name = "GetEngine",
         .call = [&a, p] { return CallSlot(p, 7, &a.engine); },
         .request = H(M(3, 4)).W(0),
         .address = second ? "result" : nullptr,
         .reply = Answer::Words({S_OK, 0x41}),
         .status = S_OK,
         .sees = [&a] { ExpectProxy(a.engine, 0x41, IID_IPluginEngine); }},
        {.slot = 8,
         .name = "SendObjectA",
         .call = [&a, p] { return CallSlot(p, 8, a.other); },
         .request = H(M(4, 5)).W(kOther),
         .reply = pass,
         .status = kPass},
        {.slot = 9,
         .name = "SendObjectB",
         .call = [&a, p] { return CallSlot(p, 9, &a.foreign); },
         .request = H(M(5, 6)).W(0),
         .reply = pass,
         .status = kPass},
        {.slot = 10,
         .name = "SignalA",
         .call = [p] { return CallSlot(p, 10); },
         .request = H(M(6, 7)),
         .reply = pass,
         .status = kPass},
        {.slot = 11,
         .name = "SignalB",
         .call = [p] { return CallSlot(p, 11); },
         .request = H(M(7, 8)),
         .reply = pass,
         .status = kPass},
        {.slot = 12,
         .name = "SignalC",
         .call = [p] { return CallSlot(p, 12); },
         .request = H(M(8, 9)),
         .reply = pass,
         .status = kPass},
        {.slot = 13,
         .name = "GetPortA",
         .call = [&a, p] { return CallSlot(p, 13, 2u, &a.port); },
         .request = H(M(9, 10)).W(2).W(0),
         .address = "result",
         .reply = Answer::Words({S_OK, 0x42}),
         .status = S_OK,
         .sees = [&a] { ExpectProxy(a.port, 0x42, IID_IPluginPort); }},
        {.slot = 14,
         .name = "GetPortB",
         .call = [&a, p] { return CallSlot(p, 14, 3u, &a.port); },
         .request = H(M(10, 11)).W(3).W(0),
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
         .request = H(M(11, 12)).Rec(a.fourIn),
         .reply = Gives(Wire().W(kFail).Rec(a.fourOut)),
         .status = kFail,
         .sees = [&a] { EXPECT_TRUE(SameBytes(a.four, a.fourOut)); }},
        // The address of the caller's cursor variable goes out, not its value.
        {.slot = 17,
         .name = "ListPlugins",
         .call =
             [&a, p] {
               a.SetList();
               return CallSlot(p, 17, kChunk, &a.count, &a.cursor);
             },
         .request = H(M(13, 14)).W(14).Raw(kChunk, 14).W(3).W(Addr(&a.cursor)),
         .reply = a.ListReply(kPass),
         .status = S_OK,
         .sees =
             [&a] {
               EXPECT_EQ(a.count, 7u);
               EXPECT_EQ(a.cursor, a.list + 2);
               IPlugin* listed = reinterpret_cast<IPlugin*>(AsObject(a.list[0].plugin));
               ExpectProxy(listed, kListed, IID_IPlugin);
               EXPECT_EQ(a.list[1].plugin, 0u);
               EXPECT_EQ(a.list[2].tag, 0xEEu);
             }},
        // The second generation expects the status alone.
        {.slot = 20,
         .name = "SendObjectE",
         .call = [&a, p] { return CallSlot(p, 20, a.other); },
         .request = H(17).W(kOther),
         .reply = Answer::Words({uint32_t(kPass)}),
         .status = kPass},
        {.slot = 21,
         .name = "SendObjectF",
         .call = [&a, p] { return CallSlot(p, 21, &a.foreign); },
         .request = H(18).W(0),
         .reply = pass,
         .status = kPass},
        {.slot = 22,
         .name = "GetPluginByIndex",
         .call = [&a, p] { return CallSlot(p, 22, 4u, &a.plugin); },
         .request = H(19).W(4).W(0),
         .address = "result",
         .reply = Answer::Words({S_OK, 0x44}),
         .status = S_OK,
         .sees = [&a] { ExpectProxy(a.plugin, 0x44, IID_IPlugin); }},
        {.slot = 23,
         .name = "GetPortByIdA",
         .call = [&a, p] { return CallSlot(p, 23, a.id, &a.port); },
         .request = H(20).Rec(a.id).W(0),
         .address = "result",
         .reply = Answer::Words({S_OK, 0x45}),
         .status = S_OK,
         .sees = [&a] { ExpectProxy(a.port, 0x45, IID_IPluginPort); }},
        {.slot = 24,
         .name = "GetPortByIdB",
         .call = [&a, p] { return CallSlot(p, 24, a.id, &a.port); },
         .request = H(21).Rec(a.id).W(0),
         .address = "result",
         .reply = Answer::Words({S_OK, 0x46}),
         .status = S_OK,
         .sees = [&a] { ExpectProxy(a.port, 0x46, IID_IPluginPort); }},
        {.slot = 25,
         .name = "SendObjectG",
         .call = [&a, p] { return CallSlot(p, 25, a.other); },
         .request = H(22).W(kOther),
         .reply = pass,
         .status = kPass},
        {.slot = 26,
         .name = "GetPortC",
         .call = [&a, p] { return CallSlot(p, 26, 5u, &a.port); },
         .request = H(23).W(5).W(0),
         .address = "result",
         .reply = Answer::Words({S_OK, 0x47}),
         .status = S_OK,
         .sees = [&a] { ExpectProxy(a.port, 0x47, IID_IPluginPort); }},
    };
  }

  ContainerArgs a;
  IPluginContainer* container = nullptr;
  IPluginContainer2* container2 = nullptr;
};

TEST_F(ContainerTest, ContainerTable) {
  const Head H{kFirstCode, kHandle};
  RunTable(device, lists::kContainer, SharedRows(H),
           {{.slot = 3,
             .name = "SendObjectPair",
             .call = [this] { return CallSlot(container, 3, a.other, &a.foreign); },
             .request = H(0).W(kOther).W(0),
             .reply = Answer::Words({kPass, 0}),
             .status = kPass}});
}

TEST_F(ContainerTest, Container2Table) {
  const void* p = container2;
  const Head H{kSecondCode, kHandle};
  const std::vector<SlotRow> own = {
      {.slot = 27,
       .name = "GetPlugin2WithBytes",
       .call = [this, p] { return CallSlot(p, 27, 0x27u, 3u, "abc", &a.plugin2, 0x28u); },
       .request = H(24).W(0x27).W(3).Raw("abc", 3).W(0).W(0x28),
       .address = "result",
       .reply = Answer::Words({S_FALSE, 0x48}),
       .status = S_OK,
       .sees = [this] { ExpectProxy(a.plugin2, 0x48, IID_IPlugin2); }},
      {.slot = 28,
       .name = "ExchangeValueWithBytes",
       .call =
           [this, p] {
             a.value = 0x2828;
             return CallSlot(p, 28, 0u, static_cast<const void*>(nullptr), &a.value, 0x29u);
           },
       .request = H(25).W(0).W(0x2828).W(0x29),
       .reply = Answer::Words({uint32_t(kFail), 0x2829}),
       .status = kFail,
       .sees = [this] { EXPECT_EQ(a.value, 0x2829u); }},
      {.slot = 30,
       .name = "SendBytesWithValue",
       .call = [p] { return CallSlot(p, 30, 2u, "de", 0x30u); },
       .request = H(27).W(2).Raw("de", 2).W(0x30),
       .reply = Answer::Words({kPass, 0}),
       .status = kPass},
  };
  RunTable(device, lists::kContainer2, SharedRows(H), own);
}

// Requests whose form depends on the arguments.
TEST_F(ContainerTest, RequestForms) {
  const Answer pass = Answer::Words({kPass, 0, 0});
  const Bytes padding(8192, 0);
  std::vector<SlotRow> rows = {
      {.slot = 5,
       .name = "ExchangeData of nothing, padded",
       .call = [this] { return container->ExchangeData(a.selector, 0, nullptr); },
       .request = Wire().W(0xC9).W(16).W(kHandle).Rec(a.selector).W(0).Raw(padding.data(), 8192),
       .reply = pass,
       .status = kPass},
      {.slot = 5,
       .name = "ExchangeData of nothing",
       .call = [this] { return container2->ExchangeData(a.selector, 0, nullptr); },
       .request = Wire().W(0xE0).W(2).W(kHandle).Rec(a.selector).W(0),
       .reply = pass,
       .status = kPass},
      {.slot = 17,
       .name = "ListPlugins of an even chunk, without count",
       .call =
           [this] {
             a.SetList();
             return container->ListPlugins(kEvenChunk, nullptr, &a.cursor);
           },
       .request = Wire().W(0xC9).W(13).W(kHandle).W(12).Raw(kEvenChunk, 12).W(0).W(Addr(&a.cursor)),
       .reply = Answer::Words({kPass, 5, Addr(a.list)}),
       .status = kPass,
       .sees = [this] { EXPECT_EQ(a.cursor, a.list); }},
      // Without a cursor the proxy's own variable, holding 0, stands in; nothing is copied.
      {.slot = 17,
       .name = "ListPlugins without cursor",
       .call =
           [this] {
             a.SetList();
             return container2->ListPlugins(kChunk, &a.count, nullptr);
           },
       .request = Wire().W(0xE0).W(14).W(kHandle).W(14).Raw(kChunk, 14).W(3).W(0),
       .address = "cursorAddress",
       .reply = Gives(Wire().W(kPass).W(1).W(8).W(0xA).W(kListed)),
       .status = kPass,
       .sees =
           [this] {
             EXPECT_EQ(a.count, 1u);
             EXPECT_EQ(a.list[0].tag, 0xEEu);
             EXPECT_EQ(zol::FindProxyByHandle(kListed), nullptr);
           }},
      {.slot = 30,
       .name = "SendBytesWithValue of nothing",
       .call = [this] { return container2->SendBytesWithValue(0, nullptr, 0x99); },
       .request = WordBytes({0xE0, 27, kHandle, 0, 0x99}),
       .reply = pass,
       .status = kPass},
  };
  RunRows(device, rows);
}

// The padding is zeros even where the private heap hands out used memory.
TEST_F(ContainerTest, ExchangeDataPaddingIsZeros) {
  // The second generation sends these bytes without padding, in a request of 12 + 16 + 4 + 8200 =
  // 8232 bytes. The freed block is large enough for the 8227 bytes sent next, so the heap can hand
  // the 0xFF bytes out again.
  std::vector<uint8_t> dirty(8200, 0xFF);
  ASSERT_EQ(container2->ExchangeData(a.selector, uint32_t(dirty.size()), dirty.data()), S_OK);
  // Drops the preparing request, so that the padded one is the first on record.
  device.ClearRecords();
  a.SetData();
  ASSERT_EQ(container->ExchangeData(a.selector, 3, a.data), S_OK);
  ASSERT_EQ(device.requests().size(), 1u);
  const Bytes sent = device.requests()[0].bytes;
  ASSERT_EQ(sent.size(), 8227u);
  // The data ends at 12 + 16 + 4 + 3 = 35, and everything after it must be padding.
  EXPECT_EQ(Bytes(sent.begin() + 35, sent.end()), Bytes(8192, 0));
}

// Slots kept in the table that never reach the driver.
TEST_F(ContainerTest, SlotsThatSendNothing) {
  // Slot 29 depends on a callback manager; with null in its place the call must fail like the
  // other three.
  HoldCallbacks<IPluginContainer2> none(container2, nullptr);
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
  } cases[] = {
      {"IPluginContainer Reserved", [this] { return CallSlot(container, 16, 1u, 2u, 3u, 4u); }},
      {"IPluginContainer2 SendObjectPair", [this] { return CallSlot(container2, 3, a.other, a.other); }},
      {"IPluginContainer2 Reserved", [this] { return CallSlot(container2, 16, 1u, 2u, 3u, 4u); }},
      {"IPluginContainer2 SendBlockToRegistration without a callback manager",
       [this] { return CallSlot(container2, 29, 1u, 2u, 3u, "abc", 4u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.ClearRecords();
    // No answer is queued: E_FAIL has to come from the proxy itself, and the empty request list
    // confirms that the driver was not asked.
    EXPECT_EQ(c.call(), E_FAIL);
    EXPECT_TRUE(device.requests().empty());
  }
}

// Slot 29 is the callback manager's work: its five arguments as given.
TEST_F(ContainerTest, SendBlockToRegistrationGoesToTheCallbackManager) {
  RecordingCallbacks callbacks;
  HoldCallbacks<IPluginContainer2> hold(container2, &callbacks);
  callbacks.answer = kFail;
  // The callback manager's answer is returned unchanged, a failure here and a success below.
  EXPECT_EQ(CallSlot(container2, 29, 7u, 8u, 3u, "abc", 9u), kFail);
  callbacks.answer = kPass;
  EXPECT_EQ(container2->SendBlockToRegistration(10, 11, 0, nullptr, 12), kPass);
  using F = RecordingCallbacks::Forwarded;
  // The data is recorded by content, apart from the four numbers, so the first call shows 7, 8, 3,
  // 9 and the bytes abc. The second passes size 0 with a null pointer and records no bytes.
  EXPECT_EQ(callbacks.calls, (std::vector<F>{{14, {7, 8, 3, 9}, {'a', 'b', 'c'}}, {14, {10, 11, 0, 12}, {}}}));
  EXPECT_TRUE(device.requests().empty());
}

// An entry takes the first proxy registered under its handle, whatever its
// interface, without a new reference; only a handle nobody holds becomes a
// new IPlugin proxy. The result is S_OK once one was made, else the status.
TEST_F(ContainerTest, ListedEntriesAreLookedUpByHandleAlone) {
  IPluginPort* port = Wrap<IPluginPort>(0x63, IID_IPluginPort);
  IPlugin2* plugin2 = Wrap<IPlugin2>(0x63, IID_IPlugin2);  // registered after the port
  IPlugin2* only2 = Wrap<IPlugin2>(0x64, IID_IPlugin2);
  device.ClearRecords();
  struct Case {
    const char* name;
    HRESULT status;
    uint32_t handles[3];
    bool refuseOpens;
    HRESULT result;
    int converted;  // entries holding pointers afterwards, in order; the rest keep handles
    bool emptied;   // every entry null: nothing the reply carried is held
  } cases[] = {
      {"all registered: the driver's status", kPass, {0x64, 0, 0x63}, false, kPass, 3, false},
      {"one made: S_OK", kPass, {0x64, 0x65, 0}, false, S_OK, 3, false},
      // Known proxies took no reference, so only the one that failed goes back.
      {"one cannot be made", S_OK, {0x64, 0x66, 0x63}, true, E_FAIL, 0, true},
      {"failure status: nothing converted", kFail, {0x64, 0x65, 0x63}, false, kFail, 0, false},
  };
  for (bool second : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(second ? "IPluginContainer2 " : "IPluginContainer ") + c.name);
      a.SetList();
      Wire reply = Wire().W(c.status).W(3).W(Addr(a.list) + 24);
      for (uint32_t h : c.handles) reply.W(1).W(h);
      device.Queue(Gives(reply));
      device.ClearRecords();
      IPluginContainer* target = second ? container2 : container;
      EXPECT_EQ(WhileWrapFails(c.refuseOpens, 0, [&] { return target->ListPlugins(kChunk, &a.count, &a.cursor); }),
                c.result);
      EXPECT_EQ(a.cursor, a.list + 3);
      if (c.emptied) {
        for (uint32_t h : c.handles) EXPECT_EQ(RemoteReleasesOf(h), h == 0x66) << std::hex << h;
      }
      for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const uint32_t h = c.handles[i];
        if (c.emptied) {
          EXPECT_EQ(a.list[i].plugin, 0u);
        } else if (i >= c.converted || h == 0) {
          EXPECT_EQ(a.list[i].plugin, h);
        } else if (h == 0x63) {
          EXPECT_EQ(AsObject(a.list[i].plugin), static_cast<IUnknown*>(port));
        } else if (h == 0x64) {
          EXPECT_EQ(AsObject(a.list[i].plugin), static_cast<IUnknown*>(only2));
        } else {
          IPlugin* made = reinterpret_cast<IPlugin*>(AsObject(a.list[i].plugin));
          ExpectProxy(made, h, IID_IPlugin);
        }
      }
      EXPECT_EQ(static_cast<zol::Proxy<IPluginPort>*>(port)->refs(), 1);
      EXPECT_EQ(static_cast<zol::Proxy<IPlugin2>*>(plugin2)->refs(), 1);
      EXPECT_EQ(static_cast<zol::Proxy<IPlugin2>*>(only2)->refs(), 1);
    }
  }
  port->Release();
  plugin2->Release();
  only2->Release();
}

// The reply's cursor is the driver's word: taken only when it lies on whole
// entries within the caller's list and those entries arrived.
TEST_F(ContainerTest, HostileCursorsAreRefusedAndLeaveTheListAlone) {
  for (bool second : {false, true}) {
    for (const CursorCase& c : kCursorCases) {
      SCOPED_TRACE(std::string(second ? "IPluginContainer2: " : "IPluginContainer: ") + c.name);
      // The list is fresh for each case, because the cursor sent in the reply is computed from its
      // address.
      ContainerArgs x;
      x.SetList();
      // INT32_MIN marks the case of a zero cursor. Otherwise advance is a distance in bytes from
      // the list's start, so 24 points just behind the third entry.
      uint32_t end = c.advance == INT32_MIN ? 0 : Addr(x.list) + c.advance;
      Bytes reply = Wire().W(S_OK).W(2).W(end).W(1).W(kListed).W(2).W(0).W(3).W(0);
      // The full reply is 12 + 3 x 8 = 36 bytes, and delivered sets how much of it arrives. With
      // 28 bytes, for instance, only two whole entries are there.
      reply.resize(c.delivered);
      device.Queue(Gives(reply));
      // Taken before the call, so that a proxy registered for a refused list would show as a
      // difference.
      int32_t registered = zol::RegisteredProxyCount();
      IPluginContainer* target = second ? container2 : container;
      HRESULT hr = target->ListPlugins(kChunk, &x.count, &x.cursor);
      if (c.accepted) {
        EXPECT_EQ(hr, S_OK);
        // The accepted cases cover the whole list, so the cursor ends behind the third entry and
        // the first one holds a new proxy.
        EXPECT_EQ(x.cursor, x.list + 3);
        IPlugin* made = reinterpret_cast<IPlugin*>(AsObject(x.list[0].plugin));
        ExpectProxy(made, kListed, IID_IPlugin);
        continue;
      }
      ExpectListRefused(hr, x, registered);
    }
  }
}

// Buffers that cannot be had, because the private heap refuses (the request
// or the reply) or because a length does not fit 32 bits: E_OUTOFMEMORY,
// nothing sent, nothing written but a null object out-parameter.
TEST_F(ContainerTest, NothingIsSentWhenBuffersCannotBeHad) {
  // The length is stored high byte first, here 0xFFFFFFF0. Only the eight header bytes exist, so
  // the size must be refused before any chunk data is read.
  uint8_t hugeChunk[8] = {'L', 'I', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xF0};
  struct Case {
    std::string name;
    uint32_t failAlloc;  // the HeapAlloc that fails; 0 for a length beyond 32 bits
    std::function<HRESULT()> call;
    // Stored in count before the call; for ListPlugins it sets how large the reply must be.
    uint32_t capacity = 3;
    bool objectOut = false;  // an object out-parameter, null afterwards
  };
  std::vector<Case> cases;
  // The request buffer is allocated first and the reply buffer second, so failing allocation 1 or
  // 2 chooses which one is missing. Even when the reply buffer fails, nothing may have been sent.
  auto both = [&](std::string name, std::function<HRESULT()> call, bool objectOut = false) {
    cases.push_back({name + " request", 1, call, 3, objectOut});
    cases.push_back({name + " reply", 2, call, 3, objectOut});
  };
  // The calls run after this loop has ended, so each lambda keeps its own copy of c. The cast
  // gives both list elements the same type.
  for (IPluginContainer* c : {container, static_cast<IPluginContainer*>(container2)}) {
    const std::string gen = c == container ? "" : "2 ";
    both(gen + "ExchangeData", [&, c] { return c->ExchangeData(a.selector, 3, a.data); });
    both(gen + "ListPlugins", [&, c] { return c->ListPlugins(kChunk, &a.count, &a.cursor); });
    cases.push_back(
        {gen + "ListPlugins len + 28", 0, [&, c] { return c->ListPlugins(hugeChunk, &a.count, &a.cursor); }});
    // 0x20000000 entries of 8 bytes are exactly 2^32 bytes, so the entries alone no longer fit.
    cases.push_back({gen + "ListPlugins 8 x n + 16", 0, [&, c] { return c->ListPlugins(kChunk, &a.count, &a.cursor); },
                     0x20000000});
  }
  both("SendObjectE", [&] { return container2->SendObjectE(a.other); });
  both(
      "GetPlugin2WithBytes", [&] { return container2->GetPlugin2WithBytes(1, 3, a.data, &a.plugin2, 2); }, true);
  both("ExchangeValueWithBytes", [&] { return container2->ExchangeValueWithBytes(3, a.data, &a.value, 2); });
  // The reply to this operation is on the stack, so there is no second allocation to fail.
  cases.push_back({"SendBytesWithValue request", 1, [&] { return container2->SendBytesWithValue(3, a.data, 1); }});
  // The padding tips the sum: 0xFFFFFFFF - 8000 would fit with the other fields alone, but the
  // 8192 extra bytes take it past 32 bits.
  cases.push_back(
      {"ExchangeData size + 8228", 0, [&] { return container->ExchangeData(a.selector, 0xFFFFFFFF - 8000, a.data); }});
  // 0xFFFFFFE8 is 24 below 2^32, and the fields around the data take 28 bytes, so the total is 4
  // over the limit. The object pointer must be null afterwards even though no allocation was
  // tried.
  cases.push_back({"GetPlugin2WithBytes size + 28", 0,
                   [&] { return container2->GetPlugin2WithBytes(1, 0xFFFFFFE8, a.data, &a.plugin2, 2); }, 3, true});
  // 0xFFFFFFEC + 20 is exactly 2^32, the smallest total that does not fit.
  cases.push_back(
      {"SendBytesWithValue size + 20", 0, [&] { return container2->SendBytesWithValue(0xFFFFFFEC, a.data, 1); }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.SetData();
    a.SetList();
    // Must follow SetList, which sets the count to 3.
    a.count = c.capacity;
    a.value = 3;
    // A marker that is never followed. It shows whether the operation wrote to the out-parameter.
    a.plugin2 = reinterpret_cast<IPlugin2*>(1);
    device.ClearRecords();
    // The failure is set up just before the call and switched off right after it, so it affects no
    // other case.
    ZolHostFailHeapAlloc(c.failAlloc);
    HRESULT hr = c.call();
    ZolHostFailHeapAlloc(0);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_TRUE(device.requests().empty());
    EXPECT_TRUE(a.DataIs("abc"));
    EXPECT_EQ(a.count, c.capacity);
    EXPECT_EQ(a.cursor, a.list);
    EXPECT_EQ(a.list[0].tag, 0xEEu);
    EXPECT_EQ(a.value, 3u);
    // Only an operation that hands out an object through this parameter clears it; the others must
    // leave the marker.
    EXPECT_EQ(a.plugin2, c.objectOut ? nullptr : reinterpret_cast<IPlugin2*>(1));
  }
}

// Pointers an operation must read or write through; a size of 0 needs no
// data, and only the count and cursor of ListPlugins may be null.
TEST_F(ContainerTest, NullPointersAreRefusedBeforeSending) {
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
  } cases[] = {
      {"ExchangePluginBlock", [this] { return container->ExchangePluginBlock(nullptr); }},
      {"ExchangeData", [this] { return container->ExchangeData(a.selector, 4, nullptr); }},
      {"ExchangeValue", [this] { return container2->ExchangeValue(nullptr); }},
      {"GetEngine", [this] { return container->GetEngine(nullptr); }},
      {"ExchangeFourWords", [this] { return container2->ExchangeFourWords(nullptr); }},
      {"ListPlugins without a chunk",
       [this] {
         a.SetList();
         return container->ListPlugins(nullptr, &a.count, &a.cursor);
       }},
      {"IPluginContainer2 ListPlugins without a chunk",
       [this] {
         a.SetList();
         return container2->ListPlugins(nullptr, &a.count, &a.cursor);
       }},
      {"GetPortByIdA", [this] { return container->GetPortByIdA(a.id, nullptr); }},
      {"GetPlugin2WithBytes data", [this] { return container2->GetPlugin2WithBytes(1, 3, nullptr, &a.plugin2, 2); }},
      {"ExchangeValueWithBytes value", [this] { return container2->ExchangeValueWithBytes(0, nullptr, nullptr, 1); }},
      {"SendBytesWithValue", [this] { return container2->SendBytesWithValue(4, nullptr, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.ClearRecords();
    // Each case leaves the other arguments valid, so the null pointer is what gets refused.
    // ExchangeValueWithBytes passes size 0, which allows null data, and so tests its value pointer
    // alone.
    EXPECT_EQ(c.call(), E_POINTER);
    EXPECT_TRUE(device.requests().empty());
  }
  // The two ListPlugins cases set these last, so they show that a refused call stored neither a
  // count nor a cursor.
  EXPECT_EQ(a.count, 3u);  // the list arguments stay as they were
  EXPECT_EQ(a.cursor, a.list);
}

}  // namespace
}  // namespace zoltest
