// The manager proxies, IPluginManager (code 0xCB) and IPluginManager2 (code
// 0xD9): their creation through the class object, one table per interface
// over every slot that sends a request, then the rules that are not per slot.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>

#include "interfaces/container2_proxy.h"
#include "interfaces/manager2_proxy.h"
#include "interfaces/plugin_proxy.h"
#include "fail_new.h"
#include "library_fixture.h"
#include "recording_callbacks.h"
#include "slot_table.h"

namespace zoltest {
namespace {

// Both manager proxies are wrapped on this handle, so the third word of their requests is the same
// and the interface code in the first word is what tells the two interfaces apart.
constexpr uint32_t kHandle = 0x20;  // the manager object
constexpr uint32_t kOther = 0x51;   // another registered proxy, passed as an argument
constexpr uint32_t kListed = 0x61;  // a plug-in the lists hand out in an entry
constexpr uint32_t kFound = 0x62;   // the plug-in a list answers in its value word

// What the slot calls read and write; inputs are set by each call.
struct ManagerArgs {
  // Passing this proxy makes the request carry its handle, kOther, and not its pointer.
  IPlugin* other = nullptr;
  // No proxy stands at this address, so wherever it is passed as an object the rows expect the
  // word 0 in the request.
  int foreign = 0;  // an object of the caller's own
  // Each In pattern starts at another value than its Out pattern, so a record left untouched
  // cannot be mistaken for one filled from the reply. The same holds for the pairs below.
  const ManagerBlock managerIn = Pattern<ManagerBlock>(0x1000), managerOut = Pattern<ManagerBlock>(0x3000);
  const PluginBlock blockIn = Pattern<PluginBlock>(0x5000), blockOut = Pattern<PluginBlock>(0x9000);
  const FourWordBlock fourIn = Pattern<FourWordBlock>(0x400), fourOut = Pattern<FourWordBlock>(0x440);
  const ManagerRecord recordIn = Pattern<ManagerRecord>(0x700), recordOut = Pattern<ManagerRecord>(0x780);
  const SixteenWordBlock sixteenIn = Pattern<SixteenWordBlock>(0x1600), sixteenOut = Pattern<SixteenWordBlock>(0x1640);
  const DataSelector selector = Pattern<DataSelector>(0x5E1), second = Pattern<DataSelector>(0x5F1);
  // The second word of each entry is plain data here, not the handle of a wrapped object: slot 23
  // must send these 16 bytes exactly as they stand.
  const PluginListEntry entriesIn[2] = {{0x71, 0x72}, {0x73, 0x74}};
  ManagerBlock manager;
  PluginBlock block;
  FourWordBlock four;
  ManagerRecord record;
  SixteenWordBlock sixteen;
  uint8_t data[3];
  uint32_t value = 0, first = 0, last = 0;
  IPluginEngine* engine = nullptr;
  IPlugin* plugin = nullptr;
  IPlugin2* plugin2 = nullptr;
  PluginListEntry list[2];

  // Copies three characters without the terminating zero, for which data has no room. Calls that
  // exchange data overwrite it, so it is set again before each use.
  void SetData() { std::memcpy(data, "abc", 3); }
  // A list reply replaces the entries, so a call that needs known contents must restore them
  // first.
  void SetList() { std::memcpy(list, entriesIn, sizeof list); }
  // A list reply: status, the plug-in found, one entry with a plug-in and one without.
  Answer ListReply(HRESULT status) const { return Gives(Wire().W(status).W(kFound).W(0xA).W(kListed).W(0xB).W(0)); }
  // Expects what ListReply carries: the handle in the value word and the one in the first entry
  // have become proxies, the tags are unchanged, and the second entry's plug-in word 0 stays 0
  // without a proxy being made for it.
  void ExpectListed() {
    ExpectProxy(plugin, kFound, IID_IPlugin);
    EXPECT_EQ(list[0].tag, 0xAu);
    // The entry's plug-in word held a handle in the reply and holds a proxy pointer after
    // conversion, so it has to be turned back into a pointer before it can be checked.
    IPlugin* listed = AsPlugin(list[0].plugin);
    ExpectProxy(listed, kListed, IID_IPlugin);
    EXPECT_EQ(list[1].tag, 0xBu);
    EXPECT_EQ(list[1].plugin, 0u);
  }
};

class ManagerTest : public LibraryTest {
 protected:
  // The base set-up runs first and the records are cleared last, so that nothing recorded while
  // wrapping counts as a request of the test itself.
  void SetUp() override {
    LibraryTest::SetUp();
    a.other = Wrap<IPlugin>(kOther, IID_IPlugin);
    manager = Wrap<IPluginManager>(kHandle, IID_IPluginManager);
    manager2 = Wrap<IPluginManager2>(kHandle, IID_IPluginManager2);
    device.ClearRecords();
  }

  // Slots 3 to 15, which both generations send alike under their own code.
  std::vector<SlotRow> SharedRows(const Head& H, const void* p) {
    ManagerArgs& a = this->a;
    const Answer pass = Answer::Words({kPass, 0});
    return {
        {.slot = 3,
         .name = "GetEngineBlock",
         .call =
             [&a, p] {
               a.manager = a.managerIn;
               return CallSlot(p, 3, 5u, &a.manager, &a.engine);
             },
         .request = H(0).W(5).Rec(a.managerIn).W(0),
         .address = "result",
         .reply = Gives(Wire().W(S_OK).Rec(a.managerOut).W(0x41)),
         .status = S_OK,
         .sees =
             [&a] {
               EXPECT_TRUE(SameBytes(a.manager, a.managerOut));
               ExpectProxy(a.engine, 0x41, IID_IPluginEngine);
             }},
        {.slot = 4,
         .name = "GetPluginByValue",
         .call = [&a, p] { return CallSlot(p, 4, 6u, &a.plugin); },
         .request = H(1).W(6).W(0),
         .address = "result",
         .reply = Answer::Words({S_OK, 0x42}),
         .status = S_OK,
         .sees = [&a] { ExpectProxy(a.plugin, 0x42, IID_IPlugin); }},
        {.slot = 5,
         .name = "ExchangePluginRecord",
         .call =
             [&a, p] {
               a.four = a.fourIn, a.block = a.blockIn;
               return CallSlot(p, 5, 7u, &a.four, &a.block);
             },
         .request = H(2).W(7).Rec(a.fourIn).Rec(a.blockIn),
         .reply = Gives(Wire().W(kFail).Rec(a.fourOut).Rec(a.blockOut)),
         .status = kFail,
         .sees =
             [&a] {
               EXPECT_TRUE(SameBytes(a.four, a.fourOut));
               EXPECT_TRUE(SameBytes(a.block, a.blockOut));
             }},
        {.slot = 6,
         .name = "GetPluginBySelector",
         .call = [&a, p] { return CallSlot(p, 6, a.selector, 8u, a.other, &a.plugin); },
         .request = H(3).Rec(a.selector).W(8).W(kOther).W(0),
         .address = "result",
         .reply = Answer::Words({S_OK, 0x43}),
         .status = S_OK,
         .sees = [&a] { ExpectProxy(a.plugin, 0x43, IID_IPlugin); }},
        {.slot = 7,
         .name = "SendObjectA",
         .call = [&a, p] { return CallSlot(p, 7, a.other); },
         .request = H(4).W(kOther),
         .reply = pass,
         .status = kPass},
        {.slot = 8,
         .name = "SendObjectB",
         .call = [&a, p] { return CallSlot(p, 8, &a.foreign); },
         .request = H(5).W(0),
         .reply = pass,
         .status = kPass},
        {.slot = 9,
         .name = "ExchangeDataWithObject",
         .call =
             [&a, p] {
               a.SetData(), a.first = 0x91, a.last = 0x92;
               return CallSlot(p, 9, a.other, 3u, a.data, &a.first, &a.last);
             },
         .request = H(6).W(kOther).W(3).Raw("abc", 3).W(0x91).W(0x92),
         .reply = Gives(Wire().W(kFail).Raw("xyz", 3).W(0x93).W(0x94)),
         .status = kFail,
         .sees =
             [&a] {
               EXPECT_EQ(std::memcmp(a.data, "xyz", 3), 0);
               EXPECT_EQ(a.first, 0x93u);
               EXPECT_EQ(a.last, 0x94u);
             }},
        // S_FALSE from the driver, S_OK from the proxies made.
        {.slot = 10,
         .name = "ListPluginsBySelector",
         .call =
             [&a, p] {
               a.SetList();
               return CallSlot(p, 10, a.selector, 9u, &a.foreign, kChunk, &a.plugin, 2u, a.list);
             },
         .request = H(7).Rec(a.selector).W(9).W(0).W(14).Raw(kChunk, 14).W(0).W(2),
         .address = "result",
         .reply = a.ListReply(S_FALSE),
         .status = S_OK,
         .sees = [&a] { a.ExpectListed(); }},
        {.slot = 11,
         .name = "ExchangeRecordA",
         .call =
             [&a, p] {
               a.record = a.recordIn;
               return CallSlot(p, 11, a.selector, 10u, &a.record);
             },
         .request = H(8).Rec(a.selector).W(10).Rec(a.recordIn),
         .reply = Gives(Wire().W(kFail).Rec(a.recordOut)),
         .status = kFail,
         .sees = [&a] { EXPECT_TRUE(SameBytes(a.record, a.recordOut)); }},
        {.slot = 12,
         .name = "ExchangeData",
         .call =
             [&a, p] {
               a.SetData();
               return CallSlot(p, 12, a.selector, 3u, a.data);
             },
         .request = H(9).Rec(a.selector).W(3).Raw("abc", 3),
         .reply = Gives(Wire().W(kFail).Raw("uvw", 3)),
         .status = kFail,
         .sees = [&a] { EXPECT_EQ(std::memcmp(a.data, "uvw", 3), 0); }},
        {.slot = 13,
         .name = "SendSelectorPair",
         .call = [&a, p] { return CallSlot(p, 13, a.selector, 11u, a.second); },
         .request = H(10).Rec(a.selector).W(11).Rec(a.second),
         .reply = pass,
         .status = kPass},
        {.slot = 14,
         .name = "ExchangeRecordB",
         .call =
             [&a, p] {
               a.record = a.recordIn;
               return CallSlot(p, 14, a.selector, 12u, &a.record);
             },
         .request = H(11).Rec(a.selector).W(12).Rec(a.recordIn),
         .reply = Gives(Wire().W(kPass).Rec(a.recordOut)),
         .status = kPass,
         .sees = [&a] { EXPECT_TRUE(SameBytes(a.record, a.recordOut)); }},
        // The result slot travels as the value 0; the value reaches the caller on success only.
        {.slot = 15,
         .name = "GetObjectValue",
         .call =
             [&a, p] {
               a.value = 0xEE;
               return CallSlot(p, 15, a.other, &a.value);
             },
         .request = H(12).W(kOther).W(0),
         .reply = Answer::Words({kPass, 0x99}),
         .status = kPass,
         .sees = [&a] { EXPECT_EQ(a.value, 0x99u); }},
        {.slot = 15,
         .name = "GetObjectValue failing",
         .call =
             [&a, p] {
               a.value = 0xEE;
               return CallSlot(p, 15, a.other, &a.value);
             },
         .request = H(12).W(kOther).W(0),
         .reply = Answer::Words({uint32_t(kFail), 0x99}),
         .status = kFail,
         .sees = [&a] { EXPECT_EQ(a.value, 0u); }},
    };
  }

  // Shared by all rows of a test. One row's results are still there when the next row runs, so a
  // call that sends or exchanges something must set its inputs itself.
  ManagerArgs a;
  IPluginManager* manager = nullptr;
  IPluginManager2* manager2 = nullptr;
};

TEST_F(ManagerTest, ManagerTable) { RunTable(device, lists::kManager, SharedRows({0xCB, kHandle}, manager)); }

TEST_F(ManagerTest, Manager2Table) {
  const void* p = manager2;
  const Head H{0xD9, kHandle};
  const Answer pass = Answer::Words({kPass, 0});
  const std::vector<SlotRow> own = {
      {.slot = 18,
       .name = "SendObjectC",
       .call = [this, p] { return CallSlot(p, 18, a.other); },
       .request = H(15).W(kOther),
       .reply = pass,
       .status = kPass},
      {.slot = 19,
       .name = "SendObjectD",
       .call = [this, p] { return CallSlot(p, 19, &a.foreign); },
       .request = H(16).W(0),
       .reply = pass,
       .status = kPass},
      {.slot = 20,
       .name = "GetPluginWithData",
       .call = [this, p] { return CallSlot(p, 20, a.selector, &a.plugin, a.other, 3u, "abc"); },
       .request = H(17).Rec(a.selector).W(0).W(kOther).W(3).Raw("abc", 3),
       .address = "result",
       .reply = Answer::Words({S_OK, 0x44}),
       .status = S_OK,
       .sees = [this] { ExpectProxy(a.plugin, 0x44, IID_IPlugin); }},
      {.slot = 21,
       .name = "SendSelectorObjectValue",
       .call = [this, p] { return CallSlot(p, 21, a.selector, &a.foreign, 0x21u); },
       .request = H(18).Rec(a.selector).W(0).W(0x21),
       .reply = pass,
       .status = kPass},
      {.slot = 22,
       .name = "GetPluginWithValueAndData",
       .call = [this, p] { return CallSlot(p, 22, a.selector, 0x22u, &a.plugin, &a.foreign, 2u, "de"); },
       .request = H(19).Rec(a.selector).W(0x22).W(0).W(0).W(2).Raw("de", 2),
       .address = "result",
       .reply = Answer::Words({S_OK, 0x45}),
       .status = S_OK,
       .sees = [this] { ExpectProxy(a.plugin, 0x45, IID_IPlugin); }},
      // The caller's entries travel in the request, and come back converted.
      {.slot = 23,
       .name = "ListPluginsWithEntries",
       .call =
           [this, p] {
             a.SetList();
             return CallSlot(p, 23, a.selector, 0x23u, a.other, kChunk, &a.plugin, 2u, a.list, 3u, "xyz");
           },
       .request =
           H(20).Rec(a.selector).W(0x23).W(kOther).W(14).Raw(kChunk, 14).W(0).W(2).Rec(a.entriesIn).W(3).Raw("xyz", 3),
       .address = "result",
       .reply = a.ListReply(S_OK),
       .status = S_OK,
       .sees = [this] { a.ExpectListed(); }},
      {.slot = 24,
       .name = "ExchangeDataPair",
       .call =
           [this, p] {
             a.SetData();
             return CallSlot(p, 24, a.selector, 2u, "ij", a.second, 3u, a.data);
           },
       .request = H(21).Rec(a.selector).W(2).Raw("ij", 2).Rec(a.second).W(3).Raw("abc", 3),
       .reply = Gives(Wire().W(kFail).Raw("klm", 3)),
       .status = kFail,
       .sees = [this] { EXPECT_EQ(std::memcmp(a.data, "klm", 3), 0); }},
      {.slot = 25,
       .name = "SendValue",
       .call = [p] { return CallSlot(p, 25, 0x25u); },
       .request = H(22).W(0x25),
       .reply = pass,
       .status = kPass},
      {.slot = 26,
       .name = "SignalA",
       .call = [p] { return CallSlot(p, 26); },
       .request = H(23),
       .reply = pass,
       .status = kPass},
      {.slot = 27,
       .name = "GetPluginByValueAndObject",
       .call = [this, p] { return CallSlot(p, 27, 0x27u, a.other, &a.plugin); },
       .request = H(24).W(0x27).W(kOther).W(0),
       .address = "result",
       .reply = Answer::Words({S_OK, 0x46}),
       .status = S_OK,
       .sees = [this] { ExpectProxy(a.plugin, 0x46, IID_IPlugin); }},
      {.slot = 28,
       .name = "ExchangePluginRecordForObject",
       .call =
           [this, p] {
             a.four = a.fourIn, a.block = a.blockIn;
             return CallSlot(p, 28, 0x28u, a.other, &a.four, &a.block, 2u, "no");
           },
       .request = H(25).W(0x28).W(kOther).Rec(a.fourIn).Rec(a.blockIn).W(2).Raw("no", 2),
       .reply = Gives(Wire().W(kFail).Rec(a.fourOut).Rec(a.blockOut)),
       .status = kFail,
       .sees =
           [this] {
             EXPECT_TRUE(SameBytes(a.four, a.fourOut));
             EXPECT_TRUE(SameBytes(a.block, a.blockOut));
           }},
      {.slot = 29,
       .name = "ExchangePluginRecordWithData",
       .call =
           [this, p] {
             a.four = a.fourIn, a.block = a.blockIn;
             return CallSlot(p, 29, 0x29u, &a.four, &a.block, 2u, "pq");
           },
       .request = H(26).W(0x29).Rec(a.fourIn).Rec(a.blockIn).W(2).Raw("pq", 2),
       .reply = Gives(Wire().W(kPass).Rec(a.fourOut).Rec(a.blockOut)),
       .status = kPass,
       .sees =
           [this] {
             EXPECT_TRUE(SameBytes(a.four, a.fourOut));
             EXPECT_TRUE(SameBytes(a.block, a.blockOut));
           }},
      {.slot = 30,
       .name = "ExchangeSixteenWordsBySelector",
       .call =
           [this, p] {
             a.sixteen = a.sixteenIn;
             return CallSlot(p, 30, a.selector, 0x30u, &a.sixteen);
           },
       .request = H(27).Rec(a.selector).W(0x30).Rec(a.sixteenIn),
       .reply = Gives(Wire().W(kFail).Rec(a.sixteenOut)),
       .status = kFail,
       .sees = [this] { EXPECT_TRUE(SameBytes(a.sixteen, a.sixteenOut)); }},
      {.slot = 31,
       .name = "ExchangeFourWordsBySelector",
       .call =
           [this, p] {
             a.four = a.fourIn;
             return CallSlot(p, 31, a.selector, 0x31u, 0x32u, &a.four);
           },
       .request = H(28).Rec(a.selector).W(0x31).W(0x32).Rec(a.fourIn),
       .reply = Gives(Wire().W(kFail).Rec(a.fourOut)),
       .status = kFail,
       .sees = [this] { EXPECT_TRUE(SameBytes(a.four, a.fourOut)); }},
      {.slot = 32,
       .name = "GetPlugin2WithBytesForObject",
       .call = [this, p] { return CallSlot(p, 32, 0x32u, 3u, "rst", a.other, &a.plugin2, 0x33u); },
       .request = H(29).W(0x32).W(3).Raw("rst", 3).W(kOther).W(0).W(0x33),
       .address = "result",
       .reply = Answer::Words({S_OK, 0x47}),
       .status = S_OK,
       .sees = [this] { ExpectProxy(a.plugin2, 0x47, IID_IPlugin2); }},
      {.slot = 33,
       .name = "ExchangeValueWithBytesForObject",
       .call =
           [this, p] {
             a.value = 0x3333;
             return CallSlot(p, 33, 2u, "uv", &a.foreign, &a.value, 0x34u);
           },
       .request = H(30).W(2).Raw("uv", 2).W(0).W(0x3333).W(0x34),
       .reply = Answer::Words({uint32_t(kFail), 0x3334}),
       .status = kFail,
       .sees = [this] { EXPECT_EQ(a.value, 0x3334u); }},
      {.slot = 35,
       .name = "SignalB",
       .call = [p] { return CallSlot(p, 35); },
       .request = H(32),
       .reply = pass,
       .status = kPass},
  };
  RunTable(device, lists::kManager2, SharedRows(H, p), own);
}

// Requests whose form depends on the arguments: nothing to carry still
// writes back the two words; an empty list offers an 8-byte reply.
TEST_F(ManagerTest, RequestForms) {
  std::vector<SlotRow> rows = {
      {.slot = 9,
       .name = "ExchangeDataWithObject of nothing",
       .call =
           [this] {
             a.first = 1, a.last = 2;
             return manager->ExchangeDataWithObject(a.other, 0, nullptr, &a.first, &a.last);
           },
       .request = WordBytes({0xCB, 6, kHandle, kOther, 0, 1, 2}),
       .reply = Answer::Words({kPass, 3, 4}),
       .status = kPass,
       .sees =
           [this] {
             EXPECT_EQ(a.first, 3u);
             EXPECT_EQ(a.last, 4u);
           }},
      {.slot = 12,
       .name = "ExchangeData of nothing",
       .call = [this] { return manager2->ExchangeData(a.selector, 0, nullptr); },
       .request = Wire().W(0xD9).W(9).W(kHandle).Rec(a.selector).W(0),
       .reply = Answer::Words({kPass}),
       .status = kPass},
      {.slot = 10,
       .name = "ListPluginsBySelector of no entries",
       .call = [this] { return manager->ListPluginsBySelector(a.selector, 1, nullptr, kChunk, &a.plugin, 0, nullptr); },
       .request = Wire().W(0xCB).W(7).W(kHandle).Rec(a.selector).W(1).W(0).W(14).Raw(kChunk, 14).W(0).W(0),
       .address = "result",
       .reply = Answer::Words({S_FALSE, kFound}),
       .status = S_OK,
       .sees = [this] { ExpectProxy(a.plugin, kFound, IID_IPlugin); }},
      {.slot = 23,
       .name = "ListPluginsWithEntries of no entries and no data",
       .call =
           [this] {
             return manager2->ListPluginsWithEntries(a.selector, 1, nullptr, kChunk, &a.plugin, 0, nullptr, 0, nullptr);
           },
       .request = Wire().W(0xD9).W(20).W(kHandle).Rec(a.selector).W(1).W(0).W(14).Raw(kChunk, 14).W(0).W(0).W(0),
       .address = "result",
       .reply = Answer::Words({S_OK, kFound}),
       .status = S_OK,
       .sees = [this] { ExpectProxy(a.plugin, kFound, IID_IPlugin); }},
  };
  RunRows(device, rows);
}

// Both manager interfaces come from the one manager handle the driver
// answers; a second creation finds the registered proxy.
TEST_F(ManagerTest, CreateInstanceWrapsTheManagerHandle) {
  // These proxies stand on another handle than the one used below and take no part in the test.
  manager->Release();
  manager2->Release();
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_PluginManager, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  const IID* iids[] = {&IID_IPluginManager, &IID_IPluginManager2};
  void* made[2] = {};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    device.ClearRecords();
    void* first = nullptr;
    void* second = nullptr;
    // In this answer the first word is the manager's handle and not a status. One answer is queued
    // before each creation, because the factory asks the driver every time, even when the proxy
    // exists already.
    device.QueueWords({0x77, 0});
    ASSERT_EQ(factory->CreateInstance(nullptr, *iids[i], &first), S_OK);
    device.QueueWords({0x77, 0});
    ASSERT_EQ(factory->CreateInstance(nullptr, *iids[i], &second), S_OK);
    EXPECT_EQ(first, second);
    EXPECT_EQ(zol::RemoteHandleOf(first), 0x77u);
    // The registry looks proxies up by handle and interface kind together, which is how the second
    // creation finds the first proxy and yet the two interfaces get one proxy each.
    EXPECT_EQ(zol::FindProxy(0x77, zol::InterfaceKindOf(*iids[i])), first);
    std::vector<Request> sent = Sent(false);
    EXPECT_EQ(sent.size(), 2u);
    // The request is the same for both interfaces: which one the caller wants is settled on this
    // side, after the handle has arrived.
    for (const Request& r : sent) EXPECT_EQ(r.bytes, WordBytes({0xC0, 4, 0}));
    IUnknown* proxy = static_cast<IUnknown*>(first);
    // AddRef returns the new count, so 3 means that the two creations left two references; the
    // Release below takes back the extra one.
    EXPECT_EQ(proxy->AddRef(), 3u);  // two references from the two creations
    EXPECT_EQ(proxy->Release(), 2u);
    // A handle of 0 gives E_FAIL, and the out-parameter is set to null. It starts as 1 so that the
    // write can be seen.
    device.QueueWords({0, 0});  // no manager
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, *iids[i], &none), E_FAIL);
    EXPECT_EQ(none, nullptr);
    made[i] = first;
  }
  // One handle, but two different objects, since the kinds differ.
  EXPECT_NE(made[0], made[1]);
  factory->Release();
  // Each proxy is released twice, once for each creation that returned it.
  for (void* m : made) {
    static_cast<IUnknown*>(m)->Release();
    static_cast<IUnknown*>(m)->Release();
  }
}

// The get-object rule in the object-returning rows of these classes.
TEST_F(ManagerTest, GetObjectRule) {
  IPluginContainer* container = Wrap<IPluginContainer>(0x30, IID_IPluginContainer);
  IPluginContainer2* container2 = Wrap<IPluginContainer2>(0x31, IID_IPluginContainer2);
  device.ClearRecords();
  struct Form {
    const char* name;
    const IID* iid;
    std::function<HRESULT(void** out)> call;
  } forms[] = {
      {"IPluginManager GetPluginByValue", &IID_IPlugin,
       [&](void** out) { return manager->GetPluginByValue(1, reinterpret_cast<IPlugin**>(out)); }},
      {"IPluginManager2 GetPluginWithData (heap)", &IID_IPlugin,
       [&](void** out) {
         return manager2->GetPluginWithData(a.selector, reinterpret_cast<IPlugin**>(out), nullptr, 1, "a");
       }},
      {"IPluginContainer GetEngine (value 0)", &IID_IPluginEngine,
       [&](void** out) { return container->GetEngine(reinterpret_cast<IPluginEngine**>(out)); }},
      {"IPluginContainer2 GetPortC", &IID_IPluginPort,
       [&](void** out) { return container2->GetPortC(2, reinterpret_cast<IPluginPort**>(out)); }},
      {"IPluginContainer2 GetPlugin2WithBytes", &IID_IPlugin2,
       [&](void** out) { return container2->GetPlugin2WithBytes(1, 1, "b", reinterpret_cast<IPlugin2**>(out), 2); }},
  };
  struct Case {
    const char* name;
    Answer reply;
    bool refuseOpens;
    uint32_t failNew;  // the nth nothrow new of the call fails
    HRESULT status;
    bool givenBack;  // the handle's reference goes back: one remote Release of it
  } cases[] = {
      {"failure status", Answer::Words({uint32_t(kFail), 0x48}), false, 0, kFail, false},
      {"failed transfer", Answer::Failed(), false, 0, E_FAIL, false},
      {"proxy cannot be opened", Answer::Words({S_OK, 0x48}), true, 0, E_FAIL, true},
      {"no memory for the proxy", Answer::Words({S_OK, 0x48}), false, 1, E_OUTOFMEMORY, true},
      {"S_FALSE with a handle", Answer::Words({S_FALSE, 0x48}), false, 0, S_OK, false},
      {"the same handle again", Answer::Words({S_OK, 0x48}), false, 0, S_OK, false},
  };
  for (const Form& form : forms) {
    void* held = nullptr;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(form.name) + ": " + c.name);
      device.Queue(c.reply);
      void* out = reinterpret_cast<void*>(1);
      device.ClearRecords();
      EXPECT_EQ(WhileWrapFails(c.refuseOpens, c.failNew, [&] { return form.call(&out); }), c.status);
      EXPECT_EQ(RemoteReleasesOf(0x48), int(c.givenBack));
      if (c.givenBack) {
        EXPECT_EQ(device.requests().back().bytes,
                  WordBytes({0xC3, 2, 0x48, uint32_t(zol::InterfaceKindOf(*form.iid))}));
      }
      if (FAILED(c.status)) {
        EXPECT_EQ(out, nullptr);
        continue;
      }
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(zol::FindProxy(0x48, zol::InterfaceKindOf(*form.iid)), out);
      if (held) {
        EXPECT_EQ(out, held);
        IUnknown* proxy = static_cast<IUnknown*>(out);
        EXPECT_EQ(proxy->Release(), 1u);
        EXPECT_EQ(proxy->Release(), 0u);
      }
      held = out;
    }
  }
  container->Release();
  container2->Release();
}

// The plug-in in the value word comes first, then the entries in order; the
// result is that of the last proxy made.
TEST_F(ManagerTest, ListConversion) {
  IPlugin* known = Wrap<IPlugin>(kListed, IID_IPlugin);
  IPlugin* found = Wrap<IPlugin>(kFound, IID_IPlugin);
  device.ClearRecords();
  struct Case {
    const char* name;
    HRESULT status;
    uint32_t plugin;      // the value word
    uint32_t entries[4];  // plugin words of four entries
    size_t delivered;     // reply bytes
    bool refuseOpens;
    HRESULT result;
    bool pluginOut;  // a proxy in *plugin
    int converted;   // entries turned into proxies, the rest keep their words; -1: every entry null
  } cases[] = {
      {"all known", S_OK, kFound, {kListed, 0, kListed, 0}, 40, false, S_OK, true, 4},
      // Nothing the reply carried stays held: the plug-in released, the entries emptied.
      {"a new plug-in cannot be opened", S_OK, kFound, {kListed, 0, 0x6F, kListed}, 40, true, E_FAIL, false, -1},
      {"the plug-in cannot be opened", kPass, 0x6E, {kListed, 0, 0, 0}, 40, true, E_FAIL, false, -1},
      {"failure status: raw entries", kFail, kFound, {kListed, 0, kListed, 0}, 40, false, kFail, false, 0},
      // Two entries and half of the third arrive.
      {"short reply: entries that never arrived stay",
       S_OK,
       kFound,
       {kListed, kListed, kListed, kListed},
       28,
       false,
       S_OK,
       true,
       2},
      // The third entry's plug-in word arrives but for its last byte: no half handle.
      {"short reply: an entry cut short stays whole",
       S_OK,
       kFound,
       {kListed, kListed, kListed, kListed},
       31,
       false,
       S_OK,
       true,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginListEntry list[4];
    for (PluginListEntry& e : list) e = {0xEE, 0xEE};
    Wire reply = Wire().W(c.status).W(c.plugin);
    for (int i = 0; i < 4; ++i) reply.W(0x10 + i).W(c.entries[i]);
    Bytes bytes = reply;
    bytes.resize(c.delivered);
    device.Queue(Gives(bytes));
    device.ClearRecords();
    IPlugin* plugin = reinterpret_cast<IPlugin*>(1);
    EXPECT_EQ(WhileWrapFails(
                  c.refuseOpens, 0,
                  [&] { return manager->ListPluginsBySelector(a.selector, 1, nullptr, kChunk, &plugin, 4, list); }),
              c.result);
    if (c.converted < 0) {
      // Each handle's reference goes back once: kListed twice, as it came.
      EXPECT_EQ(RemoteReleasesOf(c.plugin), 1);
      for (uint32_t h : c.entries) {
        if (h && h != c.plugin) {
          EXPECT_EQ(RemoteReleasesOf(h), int(std::count(c.entries, c.entries + 4, h))) << h;
        }
      }
    }
    if (c.pluginOut) {
      EXPECT_EQ(plugin, found);
      plugin->Release();
    } else {
      EXPECT_EQ(plugin, nullptr);
    }
    size_t arrived = (c.delivered - 8) / 8;
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      if (size_t(i) >= arrived) {
        EXPECT_EQ(list[i].tag, 0xEEu);
        EXPECT_EQ(list[i].plugin, 0xEEu);
        continue;
      }
      EXPECT_EQ(list[i].tag, 0x10u + i);
      if (c.converted < 0) {
        EXPECT_EQ(list[i].plugin, 0u);
      } else if (i < c.converted && c.entries[i]) {
        EXPECT_EQ(AsPlugin(list[i].plugin), known);
        known->Release();
      } else {
        EXPECT_EQ(list[i].plugin, c.entries[i]);
      }
    }
    EXPECT_EQ(static_cast<zol::PluginProxy*>(known)->refs(), 1);
    EXPECT_EQ(static_cast<zol::PluginProxy*>(found)->refs(), 1);
  }
  known->Release();
  found->Release();
}

// Buffers that cannot be had, because the private heap refuses (the request
// or the reply) or because a length does not fit 32 bits: E_OUTOFMEMORY,
// nothing sent, nothing written but a null object out-parameter.
TEST_F(ManagerTest, NothingIsSentWhenBuffersCannotBeHad) {
  // Only the tag and the length word exist, so the refusal has to come from the length alone,
  // before any chunk contents are read.
  uint8_t hugeChunk[8] = {'L', 'I', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xFF};
  // In 32-bit arithmetic the sum would wrap to 0 and ask for a tiny buffer, so the overflow must
  // be noticed before allocating.
  const uint32_t huge = 0xFFFFFFE4;  // 28 + huge is 2^32
  struct Case {
    const char* name;
    uint32_t failAlloc;  // the HeapAlloc that fails; 0 for a length beyond 32 bits
    std::function<HRESULT()> call;
  };
  std::vector<Case> cases;
  // Adds the same call twice: once with the first allocation failing, which is the request, and
  // once with the second, which is the reply. The calls listed carry data or entries, so that both
  // buffers come from the heap.
  auto both = [&](const char* name, std::function<HRESULT()> call) {
    cases.push_back({name, 1, call});
    cases.push_back({name, 2, call});
  };
  // The cast gives both elements one type, without which the list could not be deduced. Both
  // proxies are tried because each interface has these three methods.
  for (IPluginManager* m : {manager, static_cast<IPluginManager*>(manager2)}) {
    // m is captured by value: the calls run after this loop has ended, when the loop variable is
    // gone. The fixture's members can be reached by reference.
    both("ExchangeDataWithObject", [&, m] { return m->ExchangeDataWithObject(nullptr, 3, a.data, &a.first, &a.last); });
    both("ListPluginsBySelector",
         [&, m] { return m->ListPluginsBySelector(a.selector, 1, nullptr, kChunk, &a.plugin, 2, a.list); });
    both("ExchangeData", [&, m] { return m->ExchangeData(a.selector, 3, a.data); });
  }
  both("GetPluginWithData", [&] { return manager2->GetPluginWithData(a.selector, &a.plugin, nullptr, 3, a.data); });
  both("GetPluginWithValueAndData",
       [&] { return manager2->GetPluginWithValueAndData(a.selector, 1, &a.plugin, nullptr, 3, a.data); });
  both("ListPluginsWithEntries", [&] {
    return manager2->ListPluginsWithEntries(a.selector, 1, nullptr, kChunk, &a.plugin, 2, a.list, 3, a.data);
  });
  both("ExchangeDataPair", [&] { return manager2->ExchangeDataPair(a.selector, 3, "ijk", a.second, 3, a.data); });
  both("ExchangePluginRecordForObject",
       [&] { return manager2->ExchangePluginRecordForObject(1, nullptr, &a.four, &a.block, 3, a.data); });
  both("ExchangePluginRecordWithData",
       [&] { return manager2->ExchangePluginRecordWithData(1, &a.four, &a.block, 3, a.data); });
  both("GetPlugin2WithBytesForObject",
       [&] { return manager2->GetPlugin2WithBytesForObject(1, 3, a.data, nullptr, &a.plugin2, 2); });
  both("ExchangeValueWithBytesForObject",
       [&] { return manager2->ExchangeValueWithBytesForObject(3, a.data, nullptr, &a.value, 2); });
  cases.push_back({"ExchangeDataWithObject 28 + size", 0,
                   [&] { return manager->ExchangeDataWithObject(nullptr, huge, a.data, &a.first, &a.last); }});
  // The fixed part of this request is 48 bytes, 62 with the 14-byte chunk of the other tests; the
  // length in hugeChunk takes the sum beyond 32 bits.
  cases.push_back({"ListPluginsBySelector 48 + len", 0, [&] {
                     return manager->ListPluginsBySelector(a.selector, 1, nullptr, hugeChunk, &a.plugin, 2, a.list);
                   }});
  // 8 x 0x20000000 is 2^32, which would wrap to 0. The list really has two entries, so the call
  // must be refused before it touches them.
  cases.push_back(
      {"ListPluginsBySelector 8 x count", 0,
       [&] { return manager->ListPluginsBySelector(a.selector, 1, nullptr, kChunk, &a.plugin, 0x20000000, a.list); }});
  // No part is too long by itself, only the sum: 52 + 14 + 16 + 0xFFFFFFE4 is 2^32 + 54, which
  // would wrap to 54.
  cases.push_back({"ListPluginsWithEntries 52 + len + 8 x count + size", 0, [&] {
                     return manager2->ListPluginsWithEntries(a.selector, 1, nullptr, kChunk, &a.plugin, 2, a.list, huge,
                                                             a.data);
                   }});
  // Each size fits in 32 bits, but together they make 2^32. Checking them one by one would not be
  // enough.
  cases.push_back({"ExchangeDataPair 52 + both sizes", 0, [&] {
                     return manager2->ExchangeDataPair(a.selector, 0x80000000, a.data, a.second, 0x80000000, a.data);
                   }});
  // Here the fixed part is 32 bytes, so the sum is 2^32 + 4 and would wrap to 4.
  cases.push_back({"GetPlugin2WithBytesForObject 32 + size", 0,
                   [&] { return manager2->GetPlugin2WithBytesForObject(1, huge, a.data, nullptr, &a.plugin2, 2); }});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.failAlloc == 1 ? " request" : c.failAlloc == 2 ? " reply" : ""));
    // Everything is set again for each case, so that the checks after the call compare with known
    // contents and no case depends on the one before.
    a.SetData();
    a.SetList();
    a.four = a.fourIn, a.block = a.blockIn, a.first = 1, a.last = 2, a.value = 3;
    a.plugin = reinterpret_cast<IPlugin*>(1);
    a.plugin2 = reinterpret_cast<IPlugin2*>(1);
    device.ClearRecords();
    // The failure is armed for the call alone and taken back before the checks, so that it cannot
    // strike anything else.
    ZolHostFailHeapAlloc(c.failAlloc);
    HRESULT hr = c.call();
    ZolHostFailHeapAlloc(0);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_TRUE(device.requests().empty());
    EXPECT_EQ(std::memcmp(a.data, "abc", 3), 0);
    EXPECT_EQ(std::memcmp(a.list, a.entriesIn, sizeof a.list), 0);
    EXPECT_TRUE(SameBytes(a.four, a.fourIn));
    EXPECT_TRUE(SameBytes(a.block, a.blockIn));
    // The three values were set to 1, 2 and 3, so the sum 6 stands for all of them being
    // unchanged.
    EXPECT_EQ(a.first + a.last + a.value, 6u);
    // Both outcomes are allowed because most cases do not use both object pointers: one that is
    // not passed keeps the 1, one that is passed may be null. The checks after the loop are
    // strict.
    EXPECT_TRUE(a.plugin == nullptr || a.plugin == reinterpret_cast<IPlugin*>(1));
    EXPECT_TRUE(a.plugin2 == nullptr || a.plugin2 == reinterpret_cast<IPlugin2*>(1));
  }
  // Out-parameters of object rows are null after the refusal.
  a.plugin = reinterpret_cast<IPlugin*>(1);
  // Here the request is allocated and the reply is not; the plug-in pointer must be null by the
  // time the method gives up.
  ZolHostFailHeapAlloc(2);
  EXPECT_EQ(manager->ListPluginsBySelector(a.selector, 1, nullptr, kChunk, &a.plugin, 2, a.list), E_OUTOFMEMORY);
  ZolHostFailHeapAlloc(0);
  EXPECT_EQ(a.plugin, nullptr);
  a.plugin2 = reinterpret_cast<IPlugin2*>(1);
  // Here the very first allocation fails, so the out-parameter has to be cleared even though no
  // buffer was ever obtained.
  ZolHostFailHeapAlloc(1);
  EXPECT_EQ(manager2->GetPlugin2WithBytesForObject(1, 3, a.data, nullptr, &a.plugin2, 2), E_OUTOFMEMORY);
  ZolHostFailHeapAlloc(0);
  EXPECT_EQ(a.plugin2, nullptr);
}

// Pointers an operation must read or write through; a size of 0 needs no data.
TEST_F(ManagerTest, NullPointersAreRefusedBeforeSending) {
  // Every call has one null pointer that the method needs, and no two pointers are missing for the
  // same reason. Null objects and null data of size 0 also appear, but these are allowed and are
  // not what is refused.
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
  } cases[] = {
      {"GetEngineBlock block", [&] { return manager->GetEngineBlock(1, nullptr, &a.engine); }},
      {"GetEngineBlock engine", [&] { return manager->GetEngineBlock(1, &a.manager, nullptr); }},
      {"ExchangePluginRecord", [&] { return manager->ExchangePluginRecord(1, &a.four, nullptr); }},
      {"ExchangeDataWithObject first",
       [&] { return manager->ExchangeDataWithObject(nullptr, 0, nullptr, nullptr, &a.last); }},
      {"ListPluginsBySelector chunk",
       [&] { return manager->ListPluginsBySelector(a.selector, 1, nullptr, nullptr, &a.plugin, 2, a.list); }},
      {"ListPluginsBySelector list",
       [&] { return manager->ListPluginsBySelector(a.selector, 1, nullptr, kChunk, &a.plugin, 2, nullptr); }},
      {"GetObjectValue", [&] { return manager->GetObjectValue(nullptr, nullptr); }},
      {"ListPluginsWithEntries data",
       [&] {
         // The size is 3, so null data is refused although the list and the chunk are fine; with
         // size 0 the same null is accepted, as the request forms above show.
         return manager2->ListPluginsWithEntries(a.selector, 1, nullptr, kChunk, &a.plugin, 2, a.list, 3, nullptr);
       }},
      {"ExchangeDataPair second",
       [&] { return manager2->ExchangeDataPair(a.selector, 0, nullptr, a.second, 3, nullptr); }},
      {"ExchangeValueWithBytesForObject",
       [&] { return manager2->ExchangeValueWithBytesForObject(0, nullptr, nullptr, nullptr, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set to 1 before each call so that the checks can tell a cleared pointer, or an untouched
    // one, from any other value. Both are accepted here; what matters is that no object is handed
    // out.
    a.engine = reinterpret_cast<IPluginEngine*>(1);
    a.plugin = reinterpret_cast<IPlugin*>(1);
    device.ClearRecords();
    EXPECT_EQ(c.call(), E_POINTER);
    EXPECT_TRUE(device.requests().empty());
    EXPECT_EQ(a.engine == nullptr || a.engine == reinterpret_cast<IPluginEngine*>(1), true);
    EXPECT_TRUE(a.plugin == nullptr || a.plugin == reinterpret_cast<IPlugin*>(1));
  }
}

// Where the notification pair sits in each of these interfaces: AdviseSink
// registers with the held callback manager for this proxy's object and
// interface, UnadviseSink withdraws the cookie; the driver sees nothing of
// the proxy's own.
template <class Interface>
void ExpectNotificationPair(FakeDevice& device, Interface* proxy, unsigned advise, const IID& iid) {
  // Names the slot in a failure message, since several interfaces go through this function.
  SCOPED_TRACE(advise);
  RecordingCallbacks callbacks;
  // The recorder hands out this number as its cookie, so the 5 seen below must have come from it
  // through the proxy.
  callbacks.nextCookie = 5;
  // Declared after callbacks and therefore destroyed before it, so the proxy does not hold on to a
  // recorder that is gone.
  HoldCallbacks<Interface> hold(proxy, &callbacks);
  device.ClearRecords();
  // Only the address matters: it has to reach the callback manager unchanged, without being looked
  // up as a proxy.
  int sink = 0;  // never called here
  uint32_t cookie = 0;
  EXPECT_EQ(CallSlot(proxy, advise, reinterpret_cast<IPluginNotifySink*>(&sink), 0x55u, &cookie), S_OK);
  EXPECT_EQ(cookie, 5u);
  // The withdrawing slot directly follows the registering one in each of these interfaces and
  // takes just the cookie.
  EXPECT_EQ(CallSlot(proxy, advise + 1, cookie), S_OK);
  const uint8_t* id = reinterpret_cast<const uint8_t*>(&iid);
  using F = RecordingCallbacks::Forwarded;
  // Two forwarded calls are expected in this order: number 9 with the proxy's handle, the sink's
  // address and the value 0x55 among its words and the 16 bytes of the interface id as data, then
  // number 10 with the cookie alone.
  EXPECT_EQ(
      callbacks.calls,
      (std::vector<F>{{9, {zol::RemoteHandleOf(proxy), Addr(&sink), 0, 0x55, 12}, Bytes(id, id + 16)}, {10, {5}, {}}}));
  EXPECT_TRUE(device.requests().empty());
}

// The pair is at slots 16 and 17 in the managers and at 18 and 19 in the containers and the
// parameter set. The two managers share one handle, so the interface id is what tells their
// registrations apart.
TEST_F(ManagerTest, NotificationPairSlots) {
  IPluginContainer* container = Wrap<IPluginContainer>(0x30, IID_IPluginContainer);
  IPluginContainer2* container2 = Wrap<IPluginContainer2>(0x31, IID_IPluginContainer2);
  IPluginParameterSet* set = Wrap<IPluginParameterSet>(0x32, IID_IPluginParameterSet);
  ExpectNotificationPair(device, manager, 16, IID_IPluginManager);
  ExpectNotificationPair(device, manager2, 16, IID_IPluginManager2);
  ExpectNotificationPair(device, container, 18, IID_IPluginContainer);
  ExpectNotificationPair(device, container2, 18, IID_IPluginContainer2);
  ExpectNotificationPair(device, set, 18, IID_IPluginParameterSet);
  container->Release();
  container2->Release();
  set->Release();
}

// Slot 34 is the callback manager's work: the first five arguments as given,
// the object as the handle it is registered under (0 for a foreign one).
TEST_F(ManagerTest, SendValueToRegistrationGoesToTheCallbackManager) {
  {
    // With no callback manager held the call fails and does not fall back on a request to the
    // driver. The block ends this hold before the next one is set up.
    HoldCallbacks<IPluginManager2> none(manager2, nullptr);
    EXPECT_EQ(CallSlot(manager2, 34, 1u, 2u, 4u, 3u, 5u, a.other), E_FAIL);  // nothing sent
  }
  RecordingCallbacks callbacks;
  HoldCallbacks<IPluginManager2> hold(manager2, &callbacks);
  callbacks.answer = kFail;
  // The callback manager's answer is returned as it is, a failure here and kPass below.
  EXPECT_EQ(CallSlot(manager2, 34, 7u, 8u, 4u, 0xCAFEu, 9u, a.other), kFail);
  callbacks.answer = kPass;
  EXPECT_EQ(manager2->SendValueToRegistration(10, 11, 8, 12, 13, reinterpret_cast<IUnknown*>(&a.foreign)), kPass);
  using F = RecordingCallbacks::Forwarded;
  // Call number 15 is recorded twice. The object comes last in its words: kOther for the
  // registered proxy and 0 for the caller's own object, which is passed on and not refused.
  EXPECT_EQ(callbacks.calls,
            (std::vector<F>{{15, {7, 8, 4, 0xCAFE, 9, kOther}, {}}, {15, {10, 11, 8, 12, 13, 0}, {}}}));
  EXPECT_TRUE(device.requests().empty());  // not a request of the manager's
}

}  // namespace
}  // namespace zoltest
