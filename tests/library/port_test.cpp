// The port proxies, IPluginPort (code 0xC6) and IPluginPort2 (code 0xDA):
// slots 3 to 10 alike in both but numbered differently, then IPluginPort2's
// own slots.
#include <gtest/gtest.h>

#include <cstring>

#include "library_fixture.h"
#include "slot_table.h"

namespace zoltest {
namespace {

// Checks, byte by byte, what the two port proxies send to the driver and what they hand back to
// the caller. Each table row pairs a call made by slot number with the request it must produce,
// the reply to play back, and the status and caller-side state expected afterwards. The fixture
// holds the buffers and out pointers that a row's call fills and its check then reads. One builder
// makes the rows for slots 3 to 10 for either generation, and the second table appends its own. A
// last test makes typed calls that must fail before any request goes out.
constexpr uint32_t kPort = 0x30;   // the port under test
constexpr uint32_t kOther = 0x51;  // another registered port, passed as an argument

// What differs between the generations in slots 3 to 10.
struct Generation {
  Head head;
  // Indexed by slot, so the first three entries are padding. ExchangeData, slot 5, is method 9 in
  // the first generation and 2 in the second, which shifts the later slots by one: slot 10 is
  // method 6 in the first and 7 in the second.
  uint32_t method[11];  // by slot; 3 to 10 used
  // When true, the word after the header in a GetPlugin request is checked as an address; when
  // false it has to be a plain 0.
  bool getPluginSendsAddress;
};
const Generation kFirst = {{0xC6, kPort}, {0, 0, 0, 0, 1, 9, 2, 3, 4, 5, 6}, true};
const Generation kSecond = {{0xDA, kPort}, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}, false};

class PortTest : public LibraryTest {
 protected:
  // port and port2 wrap the same handle under two interfaces, so the handle word is the same in
  // both tables and only code and method tell the requests apart. Clearing the records last keeps
  // requests made while wrapping out of the tests' view.
  void SetUp() override {
    LibraryTest::SetUp();
    other = Wrap<IPluginPort>(kOther, IID_IPluginPort);
    port = Wrap<IPluginPort>(kPort, IID_IPluginPort);
    port2 = Wrap<IPluginPort2>(kPort, IID_IPluginPort2);
    device.ClearRecords();
  }

  Wire H(const Generation& g, uint32_t slot) { return g.head(g.method[slot]); }

  std::vector<SlotRow> SharedRows(const Generation& g, const void* p) {
    return {
        {.slot = 3,
         .name = "GetPlugin",
         .call = [this, p] { return CallSlot(p, 3, &plugin); },
         .request = H(g, 3).W(0),
         .address = g.getPluginSendsAddress ? "result" : nullptr,
         .reply = Answer::Words({S_FALSE, 0x61}),
         .status = S_OK,
         .sees = [this] { ExpectProxy(plugin, 0x61, IID_IPlugin); }},
        {.slot = 4,
         .name = "ExchangeSixWords",
         .call =
             [this, p] {
               six = sixIn;
               return CallSlot(p, 4, &six);
             },
         .request = H(g, 4).Rec(sixIn),
         .reply = Gives(Wire().W(kFail).Rec(sixOut)),
         .status = kFail,
         .sees = [this] { EXPECT_TRUE(SameBytes(six, sixOut)); }},
        {.slot = 5,
         .name = "ExchangeData",
         .call =
             [this, p] {
               std::memcpy(data, "abcdef", 6);
               return CallSlot(p, 5, selector, 6u, data);
             },
         .request = H(g, 5).Rec(selector).W(6).Raw("abcdef", 6),
         .reply = Gives(Wire().W(kFail).Raw("uvwxyz", 6)),
         .status = kFail,
         .sees = [this] { EXPECT_EQ(std::memcmp(data, "uvwxyz", 6), 0); }},
        {.slot = 6,
         .name = "ExchangeValue",
         .call =
             [this, p] {
               value = 0x66;
               return CallSlot(p, 6, &value);
             },
         .request = H(g, 6).W(0x66),
         .reply = Answer::Words({uint32_t(kFail), 0x67}),
         .status = kFail,
         .sees = [this] { EXPECT_EQ(value, 0x67u); }},
        {.slot = 7,
         .name = "SendPort",
         .call = [this, p] { return CallSlot(p, 7, other); },
         .request = H(g, 7).W(kOther),
         .reply = Answer::Words({kPass, 0}),
         .status = kPass},
        {.slot = 8,
         .name = "SendObjectA",
         .call = [this, p] { return CallSlot(p, 8, &foreign); },
         .request = H(g, 8).W(0),
         .reply = Answer::Words({kPass, 0}),
         .status = kPass},
        {.slot = 9,
         .name = "SendObjectB",
         .call = [p] { return CallSlot(p, 9, static_cast<IUnknown*>(nullptr)); },
         .request = H(g, 9).W(0),
         .reply = Answer::Words({kPass, 0}),
         .status = kPass},
        // Both generations hand out first-generation ports.
        {.slot = 10,
         .name = "GetPortByIndex",
         .call = [this, p] { return CallSlot(p, 10, 4u, &byIndex); },
         .request = H(g, 10).W(4).W(0),
         .address = "result",
         .reply = Answer::Words({S_OK, 0x44}),
         .status = S_OK,
         .sees = [this] { ExpectProxy(byIndex, 0x44, IID_IPluginPort); }},
    };
  }

  IPluginPort* other = nullptr;
  IPluginPort* port = nullptr;
  IPluginPort2* port2 = nullptr;
  // Its address stands for an object that is not one of the proxies; slot 8 must send handle 0 for
  // it, just as slot 9 does for null.
  int foreign = 0;
  // The two patterns start from different seeds, so a block left unchanged cannot pass for one
  // filled from the reply.
  const SixWordBlock sixIn = Pattern<SixWordBlock>(0x600), sixOut = Pattern<SixWordBlock>(0x660);
  const DataSelector selector = Pattern<DataSelector>(0x5E1);
  const WordPair pair = Pattern<WordPair>(0x8A1);
  SixWordBlock six;
  WordPair pairArg;
  uint8_t data[6];
  uint32_t value = 0;
  IPlugin* plugin = nullptr;
  IPluginPort* byIndex = nullptr;
  IPluginEngine* engine = nullptr;
};

TEST_F(PortTest, PortTable) { RunTable(device, lists::kPort, SharedRows(kFirst, port)); }

TEST_F(PortTest, Port2Table) {
  const void* p = port2;
  const Head& H = kSecond.head;
  const std::vector<SlotRow> own = {
      {.slot = 13,
       .name = "SendData",
       .call =
           [this, p] {
             std::memcpy(data, "abcdef", 6);
             return CallSlot(p, 13, selector, 6u, data);
           },
       .request = H(10).Rec(selector).W(6).Raw("abcdef", 6),
       .reply = Gives(Wire().W(kFail).Raw("uvwxyz", 6)),
       .status = kFail,
       .sees = [this] { EXPECT_EQ(std::memcmp(data, "abcdef", 6), 0); }},  // nothing comes back
      {.slot = 13,
       .name = "SendData of nothing",
       .call = [this, p] { return CallSlot(p, 13, selector, 0u, static_cast<const void*>(nullptr)); },
       .request = H(10).Rec(selector).W(0),
       .reply = Answer::Words({kPass}),
       .status = kPass},
      {.slot = 14,
       .name = "GetEngine",
       .call = [this, p] { return CallSlot(p, 14, &engine); },
       .request = H(11).W(0),
       .address = "result",
       .reply = Answer::Words({S_OK, 0x45}),
       .status = S_OK,
       .sees = [this] { ExpectProxy(engine, 0x45, IID_IPluginEngine); }},
      {.slot = 15,
       .name = "SendWordPairA",
       .call =
           [this, p] {
             pairArg = pair;
             return CallSlot(p, 15, &pairArg);
           },
       .request = H(12).Rec(pair),
       .reply = Gives(Wire().W(kPass).W(0xDEAD)),
       .status = kPass,
       .sees = [this] { EXPECT_TRUE(SameBytes(pairArg, pair)); }},
      {.slot = 16,
       .name = "SendWordPairB",
       .call =
           [this, p] {
             pairArg = pair;
             return CallSlot(p, 16, &pairArg);
           },
       .request = H(13).Rec(pair),
       .reply = Gives(Wire().W(kPass).W(0xDEAD)),
       .status = kPass,
       .sees = [this] { EXPECT_TRUE(SameBytes(pairArg, pair)); }},
      {.slot = 17,
       .name = "SendValue",
       .call = [p] { return CallSlot(p, 17, 0x71u); },
       .request = H(14).W(0x71),
       .reply = Answer::Words({kPass, 0}),
       .status = kPass},
      {.slot = 18,
       .name = "ExchangeValueB",
       .call =
           [this, p] {
             value = 0x81;
             return CallSlot(p, 18, &value);
           },
       .request = H(15).W(0x81),
       .reply = Answer::Words({uint32_t(kFail), 0x82}),
       .status = kFail,
       .sees = [this] { EXPECT_EQ(value, 0x82u); }},
  };
  RunTable(device, lists::kPort2, SharedRows(kSecond, p), own);
}

// Slot 19 must fail inside the proxy, whatever its arguments, without reaching the driver.
TEST_F(PortTest, Port2ReservedSendsNothing) {
  EXPECT_EQ(CallSlot(port2, 19, 1u, 2u), E_FAIL);
  EXPECT_TRUE(device.requests().empty());
}

TEST_F(PortTest, RefusalsSendNothing) {
  struct Case {
    const char* name;
    // Which heap allocation of the call fails: 1 is the request buffer, 2 the reply buffer, 0
    // none. Both have to exist before anything is sent. The "32 + size" cases need no forced
    // failure: 0xFFFFFFE0 + 32 wraps to 0 in 32 bits, and must be refused before the six-byte
    // buffer is read.
    uint32_t failAlloc;
    HRESULT status;
    std::function<HRESULT()> call;
  } cases[] = {
      {"ExchangeData request", 1, E_OUTOFMEMORY, [this] { return port->ExchangeData(selector, 6, data); }},
      {"ExchangeData reply", 2, E_OUTOFMEMORY, [this] { return port->ExchangeData(selector, 6, data); }},
      {"IPluginPort2 ExchangeData reply", 2, E_OUTOFMEMORY, [this] { return port2->ExchangeData(selector, 6, data); }},
      {"ExchangeData 32 + size", 0, E_OUTOFMEMORY, [this] { return port->ExchangeData(selector, 0xFFFFFFE0, data); }},
      {"SendData request", 1, E_OUTOFMEMORY, [this] { return port2->SendData(selector, 6, data); }},
      {"SendData reply", 2, E_OUTOFMEMORY, [this] { return port2->SendData(selector, 6, data); }},
      {"SendData 32 + size", 0, E_OUTOFMEMORY, [this] { return port2->SendData(selector, 0xFFFFFFE0, data); }},
      {"ExchangeData without data", 0, E_POINTER, [this] { return port->ExchangeData(selector, 6, nullptr); }},
      {"SendData without data", 0, E_POINTER, [this] { return port2->SendData(selector, 6, nullptr); }},
      {"GetPlugin", 0, E_POINTER, [this] { return port2->GetPlugin(nullptr); }},
      {"ExchangeSixWords", 0, E_POINTER, [this] { return port->ExchangeSixWords(nullptr); }},
      {"ExchangeValue", 0, E_POINTER, [this] { return port2->ExchangeValue(nullptr); }},
      {"GetPortByIndex", 0, E_POINTER, [this] { return port->GetPortByIndex(1, nullptr); }},
      {"GetEngine", 0, E_POINTER, [this] { return port2->GetEngine(nullptr); }},
      {"SendWordPairA", 0, E_POINTER, [this] { return port2->SendWordPairA(nullptr); }},
      {"ExchangeValueB", 0, E_POINTER, [this] { return port2->ExchangeValueB(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(data, "abcdef", 6);
    device.ClearRecords();
    ZolHostFailHeapAlloc(c.failAlloc);
    EXPECT_EQ(c.call(), c.status);
    // Switched off before the checks, so that a failure still pending cannot strike a later
    // allocation.
    ZolHostFailHeapAlloc(0);
    EXPECT_TRUE(device.requests().empty());
    // A refused call must leave the caller's data untouched as well.
    EXPECT_EQ(std::memcmp(data, "abcdef", 6), 0);
  }
}

}  // namespace
}  // namespace zoltest
