// The port proxies, IPluginPort (code 0xC6) and IPluginPort2 (code 0xDA):
// slots 3 to 10 alike in both but numbered differently, then IPluginPort2's
// own slots.
#include <gtest/gtest.h>

#include <cstring>

#include "library_fixture.h"
#include "slot_table.h"

namespace zoltest {
namespace {

constexpr uint32_t kPort = 0x30;   // the port under test
constexpr uint32_t kOther = 0x51;  // another registered port, passed as an argument

// What differs between the generations in slots 3 to 10.
struct Generation {
  const char* name;
  uint32_t code;
  uint32_t method[11];  // by slot; 3 to 10 used
  bool getPluginSendsAddress;
};
const Generation kFirst = {"IPluginPort", 0xC6, {0, 0, 0, 0, 1, 9, 2, 3, 4, 5, 6}, true};
const Generation kSecond = {"IPluginPort2", 0xDA, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}, false};

class PortTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    other = Wrap<IPluginPort>(kOther, IID_IPluginPort);
    port = Wrap<IPluginPort>(kPort, IID_IPluginPort);
    port2 = Wrap<IPluginPort2>(kPort, IID_IPluginPort2);
    device.ClearRecords();
  }

  Wire H(const Generation& g, uint32_t slot) { return Wire().W(g.code).W(g.method[slot]).W(kPort); }

  std::vector<SlotRow> SharedRows(const Generation& g, const void* p) {
    return {
        {3, "GetPlugin", [this, p] { return CallSlot(p, 3, &plugin); }, H(g, 3).W(0),
         g.getPluginSendsAddress ? 12 : kNoAddress, 8, Answer::Words({S_FALSE, 0x61}), S_OK,
         [this] { ExpectProxy(plugin, 0x61, IID_IPlugin); }},
        {4, "ExchangeSixWords",
         [this, p] {
           six = sixIn;
           return CallSlot(p, 4, &six);
         },
         H(g, 4).Rec(sixIn), kNoAddress, 28, Gives(Wire().W(kFail).Rec(sixOut)), kFail,
         [this] { EXPECT_TRUE(SameBytes(six, sixOut)); }},
        {5, "ExchangeData",
         [this, p] {
           std::memcpy(data, "abcdef", 6);
           return CallSlot(p, 5, selector, 6u, data);
         },
         H(g, 5).Rec(selector).W(6).Raw("abcdef", 6), kNoAddress, 10, Gives(Wire().W(kFail).Raw("uvwxyz", 6)), kFail,
         [this] { EXPECT_EQ(std::memcmp(data, "uvwxyz", 6), 0); }},
        {6, "ExchangeValue",
         [this, p] {
           value = 0x66;
           return CallSlot(p, 6, &value);
         },
         H(g, 6).W(0x66), kNoAddress, 8, Answer::Words({uint32_t(kFail), 0x67}), kFail,
         [this] { EXPECT_EQ(value, 0x67u); }},
        {7, "SendPort", [this, p] { return CallSlot(p, 7, other); }, H(g, 7).W(kOther), kNoAddress, 8,
         Answer::Words({kPass, 0}), kPass},
        {8, "SendObjectA", [this, p] { return CallSlot(p, 8, &foreign); }, H(g, 8).W(0), kNoAddress, 8,
         Answer::Words({kPass, 0}), kPass},
        {9, "SendObjectB", [p] { return CallSlot(p, 9, static_cast<IUnknown*>(nullptr)); }, H(g, 9).W(0), kNoAddress, 8,
         Answer::Words({kPass, 0}), kPass},
        // Both generations hand out first-generation ports.
        {10, "GetPortByIndex", [this, p] { return CallSlot(p, 10, 4u, &byIndex); }, H(g, 10).W(4).W(0), 16, 8,
         Answer::Words({S_OK, 0x44}), S_OK, [this] { ExpectProxy(byIndex, 0x44, IID_IPluginPort); }},
    };
  }

  IPluginPort* other = nullptr;
  IPluginPort* port = nullptr;
  IPluginPort2* port2 = nullptr;
  int foreign = 0;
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

TEST_F(PortTest, PortTable) {
  std::vector<SlotRow> rows = SharedRows(kFirst, port);
  EXPECT_EQ(SlotsOf(rows), SlotRange(3, 10));
  RunRows(device, rows);
}

TEST_F(PortTest, Port2Table) {
  const void* p = port2;
  auto H = [](uint32_t method) { return Wire().W(0xDA).W(method).W(kPort); };
  std::vector<SlotRow> rows = SharedRows(kSecond, p);
  std::vector<SlotRow> own = {
      {13, "SendData",
       [this, p] {
         std::memcpy(data, "abcdef", 6);
         return CallSlot(p, 13, selector, 6u, data);
       },
       H(10).Rec(selector).W(6).Raw("abcdef", 6), kNoAddress, 4, Gives(Wire().W(kFail).Raw("uvwxyz", 6)), kFail,
       [this] { EXPECT_EQ(std::memcmp(data, "abcdef", 6), 0); }},  // nothing comes back
      {13, "SendData of nothing",
       [this, p] { return CallSlot(p, 13, selector, 0u, static_cast<const void*>(nullptr)); }, H(10).Rec(selector).W(0),
       kNoAddress, 4, Answer::Words({kPass}), kPass},
      {14, "GetEngine", [this, p] { return CallSlot(p, 14, &engine); }, H(11).W(0), 12, 8, Answer::Words({S_OK, 0x45}),
       S_OK, [this] { ExpectProxy(engine, 0x45, IID_IPluginEngine); }},
      {15, "SendWordPairA",
       [this, p] {
         pairArg = pair;
         return CallSlot(p, 15, &pairArg);
       },
       H(12).Rec(pair), kNoAddress, 8, Gives(Wire().W(kPass).W(0xDEAD)), kPass,
       [this] { EXPECT_TRUE(SameBytes(pairArg, pair)); }},
      {16, "SendWordPairB",
       [this, p] {
         pairArg = pair;
         return CallSlot(p, 16, &pairArg);
       },
       H(13).Rec(pair), kNoAddress, 8, Gives(Wire().W(kPass).W(0xDEAD)), kPass,
       [this] { EXPECT_TRUE(SameBytes(pairArg, pair)); }},
      {17, "SendValue", [p] { return CallSlot(p, 17, 0x71u); }, H(14).W(0x71), kNoAddress, 8, Answer::Words({kPass, 0}),
       kPass},
      {18, "ExchangeValueB",
       [this, p] {
         value = 0x81;
         return CallSlot(p, 18, &value);
       },
       H(15).W(0x81), kNoAddress, 8, Answer::Words({uint32_t(kFail), 0x82}), kFail,
       [this] { EXPECT_EQ(value, 0x82u); }},
  };
  rows.insert(rows.end(), own.begin(), own.end());
  EXPECT_EQ(SlotsOf(rows), SlotRange(3, 18, {11, 12}));
  RunRows(device, rows);
}

TEST_F(PortTest, Port2ReservedSendsNothing) {
  EXPECT_EQ(CallSlot(port2, 19, 1u, 2u), E_FAIL);
  EXPECT_TRUE(device.requests().empty());
}

TEST_F(PortTest, RefusalsSendNothing) {
  struct Case {
    const char* name;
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
    ZolHostFailHeapAlloc(0);
    EXPECT_TRUE(device.requests().empty());
    EXPECT_EQ(std::memcmp(data, "abcdef", 6), 0);
  }
}

}  // namespace
}  // namespace zoltest
