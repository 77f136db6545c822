// The parameter-set proxy, IPluginParameterSet (code 0xC7): one table over
// its fifteen slots, then the heap and pointer rules of its two data rows.
#include <gtest/gtest.h>

#include <cstring>

#include "library_fixture.h"
#include "slot_table.h"

namespace zoltest {
namespace {

// Checks the parameter-set proxy from both sides: the bytes it sends to the device and what it
// hands back to the caller. A table row holds a call made through a slot number, the exact request
// expected, the reply size asked for, the reply to give, the status the caller must get and a
// check of the caller's buffers. RunRows plays the rows against the device. A second test covers
// refusals, where no request may go out. The rows share the fixture's buffers, so each call fills
// its own input first.
constexpr uint32_t kHandle = 0x40;

class ParameterSetTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    set = Wrap<IPluginParameterSet>(kHandle, IID_IPluginParameterSet);
    // Starts the test with an empty record, so that only requests made by the test itself are
    // compared.
    device.ClearRecords();
  }

  IPluginParameterSet* set = nullptr;
  // Input and output patterns start from different seeds, so a block that was never overwritten
  // cannot pass for the reply's block.
  const FourWordBlock fourIn = Pattern<FourWordBlock>(0x400), fourOut = Pattern<FourWordBlock>(0x440);
  const SixWordBlock sixIn = Pattern<SixWordBlock>(0x600), sixOut = Pattern<SixWordBlock>(0x660);
  const ThirteenWordBlock thirteenIn = Pattern<ThirteenWordBlock>(0xD00),
                          thirteenOut = Pattern<ThirteenWordBlock>(0xD40);
  const WordPair pairIn = Pattern<WordPair>(0x200);
  const DataSelector selector = Pattern<DataSelector>(0x5E1);
  FourWordBlock four;
  SixWordBlock six;
  ThirteenWordBlock thirteen;
  WordPair pair;
  uint8_t data[3];
  uint32_t value = 0;
};

TEST_F(ParameterSetTest, ParameterSetTable) {
  const void* p = set;
  const Head H{0xC7, kHandle};
  const Answer pass = Answer::Words({kPass, 0xDEAD});
  // The rows overwritten from the reply get a failure status: the copy is made all the same.
  auto fourRow = [&](unsigned slot, const char* name, uint32_t method, uint32_t index) -> SlotRow {
    return {slot,
            name,
            [this, p, slot, index] {
              four = fourIn;
              return CallSlot(p, slot, index, &four);
            },
            H(method).W(index).Rec(fourIn),
            nullptr,
            Gives(Wire().W(kFail).Rec(fourOut)),
            kFail,
            [this] { EXPECT_TRUE(SameBytes(four, fourOut)); }};
  };
  auto valueRow = [&](unsigned slot, const char* name, uint32_t method, uint32_t index) -> SlotRow {
    return {slot,
            name,
            [this, p, slot, index] {
              value = 0x77;
              return CallSlot(p, slot, index, &value);
            },
            H(method).W(index).W(0x77),
            nullptr,
            Answer::Words({uint32_t(kFail), 0x78}),
            kFail,
            [this] { EXPECT_EQ(value, 0x78u); }};
  };
  std::vector<SlotRow> rows = {
      {.slot = 3,
       .name = "ExchangeFourWords",
       .call =
           [this, p] {
             four = fourIn;
             return CallSlot(p, 3, &four);
           },
       .request = H(0).Rec(fourIn),
       .reply = Gives(Wire().W(kFail).Rec(fourOut)),
       .status = kFail,
       .sees = [this] { EXPECT_TRUE(SameBytes(four, fourOut)); }},
      {.slot = 4,
       .name = "ExchangeData",
       .call =
           [this, p] {
             std::memcpy(data, "abc", 3);
             return CallSlot(p, 4, selector, 3u, data);
           },
       .request = H(16).Rec(selector).W(3).Raw("abc", 3),
       .reply = Gives(Wire().W(kFail).Raw("xyz", 3)),
       .status = kFail,
       .sees = [this] { EXPECT_EQ(std::memcmp(data, "xyz", 3), 0); }},
      {.slot = 5,
       .name = "ExchangeWordPairAt",
       .call =
           [this, p] {
             pair = pairIn;
             return CallSlot(p, 5, 1u, &pair);
           },
       .request = H(1).W(1).Rec(pairIn),
       .reply = Answer::Words({uint32_t(kFail), 0x51, 0x52}),
       .status = kFail,
       .sees =
           [this] {
             EXPECT_EQ(pair.words[0], 0x51u);
             EXPECT_EQ(pair.words[1], 0x52u);
           }},
      // Index 7 and three bytes: 39 bytes in all.
      {.slot = 6,
       .name = "ExchangeDataAt",
       .call =
           [this, p] {
             std::memcpy(data, "abc", 3);
             return CallSlot(p, 6, 7u, selector, 3u, data);
           },
       .request = H(15).W(7).Rec(selector).W(3).Raw("abc", 3),
       .reply = Gives(Wire().W(kPass).Raw("uvw", 3)),
       .status = kPass,
       .sees = [this] { EXPECT_EQ(std::memcmp(data, "uvw", 3), 0); }},
      {.slot = 7,
       .name = "ExchangeSixWordsAt",
       .call =
           [this, p] {
             six = sixIn;
             return CallSlot(p, 7, 2u, &six);
           },
       .request = H(2).W(2).Rec(sixIn),
       .reply = Gives(Wire().W(kFail).Rec(sixOut)),
       .status = kFail,
       .sees = [this] { EXPECT_TRUE(SameBytes(six, sixOut)); }},
      // Sent only: the reply's words do not reach the caller.
      {.slot = 8,
       .name = "SendSixWordsAt",
       .call =
           [this, p] {
             six = sixIn;
             return CallSlot(p, 8, 3u, &six);
           },
       .request = H(3).W(3).Rec(sixIn),
       .reply = pass,
       .status = kPass,
       .sees = [this] { EXPECT_TRUE(SameBytes(six, sixIn)); }},
      valueRow(9, "ExchangeValueAtA", 4, 4),
      fourRow(10, "ExchangeFourWordsAtA", 5, 5),
      fourRow(11, "ExchangeFourWordsAtB", 6, 6),
      fourRow(12, "ExchangeFourWordsAtC", 7, 7),
      valueRow(13, "ExchangeValueAtB", 8, 8),
      valueRow(14, "ExchangeValueAtC", 9, 9),
      {.slot = 15,
       .name = "SendValueAt",
       .call = [p] { return CallSlot(p, 15, 10u, 0x15u); },
       .request = H(10).W(10).W(0x15),
       .reply = pass,
       .status = kPass},
      {.slot = 16,
       .name = "ExchangeThirteenWordsAtA",
       .call =
           [this, p] {
             thirteen = thirteenIn;
             return CallSlot(p, 16, 11u, &thirteen);
           },
       .request = H(11).W(11).Rec(thirteenIn),
       .reply = Gives(Wire().W(kFail).Rec(thirteenOut)),
       .status = kFail,
       .sees = [this] { EXPECT_TRUE(SameBytes(thirteen, thirteenOut)); }},
      // The index before the value, then the block: 72 bytes.
      {.slot = 17,
       .name = "ExchangeThirteenWordsAtB",
       .call =
           [this, p] {
             thirteen = thirteenIn;
             return CallSlot(p, 17, 12u, 0x17u, &thirteen);
           },
       .request = H(12).W(12).W(0x17).Rec(thirteenIn),
       .reply = Gives(Wire().W(kPass).Rec(thirteenOut)),
       .status = kPass,
       .sees = [this] { EXPECT_TRUE(SameBytes(thirteen, thirteenOut)); }},
      // Nothing to carry: 32 and 36 bytes, 4-byte replies.
      {.slot = 4,
       .name = "ExchangeData of nothing",
       .call = [this] { return set->ExchangeData(selector, 0, nullptr); },
       .request = H(16).Rec(selector).W(0),
       .reply = pass,
       .status = kPass},
      {.slot = 6,
       .name = "ExchangeDataAt of nothing",
       .call = [this] { return set->ExchangeDataAt(1, selector, 0, nullptr); },
       .request = H(15).W(1).Rec(selector).W(0),
       .reply = pass,
       .status = kPass},
  };
  RunTable(device, lists::kParameterSet, rows);
}

// The two data rows refuse what they cannot carry, sending nothing: a heap
// that refuses the request or the reply buffer, a length beyond 32 bits, a
// null data pointer with a size.
TEST_F(ParameterSetTest, DataRowsSendNothingWhenTheyCannotCarryTheData) {
  struct Case {
    const char* name;
    // Which heap allocation of the call is made to fail: 1 is the request buffer, 2 the reply
    // buffer, and 0 lets them succeed. The two size cases need no failing heap: 0xFFFFFFE0 + 32
    // and 0xFFFFFFDC + 36 both come to 2^32, which is 0 in 32 bits. data has 3 bytes, so those
    // sizes must be refused before anything is copied.
    uint32_t failAlloc;
    std::function<HRESULT()> call;
    HRESULT status;
  } cases[] = {
      {"ExchangeData request", 1, [this] { return set->ExchangeData(selector, 3, data); }, E_OUTOFMEMORY},
      {"ExchangeData reply", 2, [this] { return set->ExchangeData(selector, 3, data); }, E_OUTOFMEMORY},
      {"ExchangeDataAt request", 1, [this] { return set->ExchangeDataAt(1, selector, 3, data); }, E_OUTOFMEMORY},
      {"ExchangeDataAt reply", 2, [this] { return set->ExchangeDataAt(1, selector, 3, data); }, E_OUTOFMEMORY},
      {"ExchangeData size + 32", 0, [this] { return set->ExchangeData(selector, 0xFFFFFFE0, data); }, E_OUTOFMEMORY},
      {"ExchangeDataAt size + 36", 0, [this] { return set->ExchangeDataAt(1, selector, 0xFFFFFFDC, data); },
       E_OUTOFMEMORY},
      {"ExchangeDataAt without data", 0, [this] { return set->ExchangeDataAt(1, selector, 3, nullptr); }, E_POINTER},
      {"ExchangeWordPairAt without a pair", 0, [this] { return set->ExchangeWordPairAt(1, nullptr); }, E_POINTER},
      {"SendSixWordsAt without a block", 0, [this] { return set->SendSixWordsAt(1, nullptr); }, E_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(data, "abc", 3);
    device.ClearRecords();
    // Armed directly before the call, so that the count of allocations starts with the proxy's
    // own.
    ZolHostFailHeapAlloc(c.failAlloc);
    HRESULT hr = c.call();
    // Switched off before the checks, so the failure cannot spill over into them or the next case.
    ZolHostFailHeapAlloc(0);
    EXPECT_EQ(hr, c.status);
    // An allocation failure for the reply must also come before the send; otherwise the driver
    // would have acted on a request whose answer is lost.
    EXPECT_TRUE(device.requests().empty());
    // The caller's bytes are unchanged after a refusal.
    EXPECT_EQ(std::memcmp(data, "abc", 3), 0);
  }
}

}  // namespace
}  // namespace zoltest
