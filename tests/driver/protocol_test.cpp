// The table against the sizes the library's interfaces give, and against the
// method numbers no proxy sends.
#include "fixture.h"
#include "protocol/fields.h"

namespace zoltest {
namespace {

// One method with its whole request and reply sizes in bytes. `args` gives the fields that set a
// variable length; an empty list gives the method's basic size.
struct SizeCase {
  uint32_t code, method;
  Args args;
  uint32_t request, reply;
};

TEST(ProtocolTable, SizesMatchTheInterfaces) {
  // Variable parts show up as differences between rows. For 0xC9/16 a size of 10 adds 10 bytes to
  // both request and reply. For 0xC5/14 a length of 14 takes the request from 24 to 38, and a
  // capacity of 2 takes the reply from 12 to 28, 8 bytes per item. Data need not be padded: 0xCB/9
  // with 3 bytes has a 7-byte reply.
  const SizeCase cases[] = {
      {0xC0, 4, {}, 12, 8},
      {0xC3, 0, {}, 36, 8},
      {0xC3, 2, {}, 16, 8},
      {0xCB, 0, {}, 2196, 2184},
      {0xCB, 2, {}, 2504, 2492},
      {0xCB, 3, {}, 40, 8},
      {0xCB, 6, {}, 28, 12},
      {0xCB, 7, {{{"length", 14}}}, 62, 8},  // chunk length 5, padded to 14
      {0xCB, 8, {}, 212, 184},
      {0xCB, 9, {{{"size", 3}}}, 35, 7},
      {0xCB, 10, {}, 48, 8},
      {0xCB, 12, {}, 20, 8},
      {0xD9, 17, {}, 40, 8},
      {0xD9, 19, {}, 44, 8},
      {0xD9, 20, {{{"length", 12}, {"count", 2}, {"size", 3}}}, 83, 24},
      {0xD9, 21, {{{"firstSize", 2}, {"secondSize", 3}}}, 57, 7},
      {0xD9, 25, {}, 2512, 2492},
      {0xD9, 26, {}, 2508, 2492},
      {0xD9, 27, {}, 96, 68},
      {0xD9, 28, {}, 52, 20},
      {0xD9, 29, {}, 32, 8},
      {0xD9, 30, {}, 28, 8},
      {0xCA, 3, {}, 32, 4},
      {0xC5, 1, {}, 2484, 2476},
      {0xC5, 12, {}, 28, 20},
      {0xC5, 14, {}, 24, 12},
      {0xC5, 14, {{{"length", 14}, {"capacity", 2}}}, 38, 28},
      {0xD8, 17, {}, 16, 8},
      {0xD8, 19, {}, 80, 68},
      {0xD8, 20, {}, 36, 20},
      {0xD8, 23, {}, 28, 12},
      {0xD8, 28, {}, 20, 8},
      {0xD8, 31, {}, 20, 8},
      {0xC6, 1, {}, 36, 28},
      {0xC6, 6, {}, 20, 8},
      {0xC6, 9, {}, 32, 4},
      {0xDA, 10, {}, 32, 4},
      {0xC9, 16, {}, 8224, 8196},
      {0xC9, 16, {{{"size", 10}}}, 8234, 8206},
      {0xC9, 13, {{{"length", 14}}}, 38, 12},
      {0xE0, 2, {}, 32, 4},
      {0xE0, 17, {}, 16, 4},
      {0xE0, 24, {{{"size", 3}}}, 31, 8},
      {0xE0, 25, {}, 24, 8},
      {0xE0, 27, {}, 20, 8},
      {0xC7, 1, {}, 24, 12},
      {0xC7, 2, {}, 40, 28},
      {0xC7, 11, {}, 68, 56},
      {0xC7, 12, {}, 72, 56},
      {0xC7, 15, {{{"size", 3}}}, 39, 7},
      {0x07, 0, {{{"blockSize", 12}}}, 56, 8},
      {0x07, 3, {{{"offer", 0x18000}}}, 0x18000 + 20, 0x18000 + 12},
      {0xDB, 0, {}, 20, 8},
      {0xDB, 1, {}, 28, 4},
      {0xDB, 2, {{{"size", 4}}}, 36, 4},
      {0xDC, 0x80, {}, 16, 8},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << "/" << c.method);
    // The handle is 0 throughout and parsing still succeeds, so the layout comes from the code,
    // the method and the request's fields, not from a valid object.
    Bytes request = Build(c.code, c.method, 0, c.args);
    zolproto::Layout layout;
    // The layout is read only after a successful parse. A failure ends the test here, and the rows
    // after it are not tried.
    ASSERT_EQ(zolproto::ParseRequest(request.data(), uint32_t(request.size()), &layout), zolproto::Reason::kOk);
    EXPECT_EQ(layout.requestSize, c.request);
    EXPECT_EQ(layout.replySize, c.reply);
  }
}

TEST(ProtocolTable, MethodsNoProxySendsAreUnknown) {
  // Each interface code here also has a row in the size table above, so a null result is about the
  // method number and not an unknown interface. Several are gaps between methods that exist: 0xC9
  // has 13 and 16 but not 12, 14 or 15.
  const std::pair<uint32_t, uint32_t> absent[] = {
      {0xC0, 0},  {0xC0, 6},  {0xC3, 3},  {0xC5, 13}, {0xC5, 15}, {0xD8, 0},  {0xD8, 13}, {0xD8, 15},
      {0xD8, 16}, {0xD9, 13}, {0xD9, 14}, {0xD9, 31}, {0xCB, 13}, {0xC9, 12}, {0xC9, 14}, {0xC9, 15},
      {0xE0, 0},  {0xE0, 13}, {0xE0, 15}, {0xE0, 16}, {0xE0, 26}, {0xC6, 7},  {0xC6, 8},  {0xDA, 8},
      {0xDA, 9},  {0xDA, 16}, {0xC7, 13}, {0xC7, 14}, {0xCA, 4},  {0x07, 2},  {0xDC, 0},  {0xDB, 3},
  };
  for (auto [code, method] : absent)
    EXPECT_EQ(zolproto::FindMethod(zolproto::FindInterface(code), method), nullptr)
        << std::hex << code << "/" << method;
  // The numbering quirks: the same form under different numbers per interface.
  auto name = [](uint32_t code, uint32_t method) {
    // Dereferences the lookup, so it may be used only with methods that exist. Making a string
    // compares the text and not the pointers.
    return std::string(zolproto::FindMethod(zolproto::FindInterface(code), method)->name);
  };
  EXPECT_EQ(name(0xC6, 9), "ExchangeData");
  EXPECT_EQ(name(0xDA, 2), "ExchangeData");
  EXPECT_EQ(name(0xC9, 16), "ExchangeData");
  EXPECT_EQ(name(0xE0, 2), "ExchangeData");
  // The numbers cannot be carried from one interface to another: 13 lists plug-ins on 0xC9 but is
  // absent on 0xE0, where 14 does it, and 14 is absent on 0xC9.
  EXPECT_EQ(name(0xC9, 13), "ListPlugins");
  EXPECT_EQ(name(0xE0, 14), "ListPlugins");
  EXPECT_EQ(name(0xD8, 29), "SendValueB");
}

TEST(ProtocolTable, InterfaceKindsFollowTheIdentifierTable) {
  // {027A1620-1A5A-11D2-88DD-00A024D13CE1} in wire order.
  const uint8_t plugin[16] = {0x20, 0x16, 0x7A, 0x02, 0x5A, 0x1A, 0xD2, 0x11,
                              0x88, 0xDD, 0x00, 0xA0, 0x24, 0xD1, 0x3C, 0xE1};
  // In wire order the first three parts of the identifier are little-endian, so 027A1620 becomes
  // 20 16 7A 02, while the last eight bytes keep their written order.
  EXPECT_EQ(zolproto::KindOf(plugin), zolproto::kKindPlugin);
  uint8_t other[16] = {};
  // An identifier outside the table is not an error; it gets the kind kKindOther.
  other[0] = 1;
  EXPECT_EQ(zolproto::KindOf(other), zolproto::kKindOther);
  // Goes from kind to identifier and back, so two of these kinds sharing an identifier would fail.
  for (uint8_t kind : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 15, 16, 19})
    EXPECT_EQ(zolproto::KindOf(zolproto::IidOfKind(kind).bytes), kind);
}

// A field resolved at compile time names, in every row, the field of that
// name the layout of a real request lays out there; -1 where the row has none.
TEST(ProtocolTable, FieldsResolvedAtCompileTimeFindTheirRowsFields) {
  using zolproto::FieldKind;
  using zolproto::Op;
  using zolproto::RowsOf;
  constexpr zolproto::RowField cursor = zolproto::Optional(RowsOf(Op::kList), FieldKind::kCursor, "cursor");
  // The same argument has two names: "value" in method 0 of 0xDB and "first" in methods 1 and 2.
  // One resolved field covers both.
  constexpr zolproto::RowField arg = zolproto::Required(RowsOf(Op::kMessage), FieldKind::kWord, "value", "first");
  constexpr zolproto::RowField id = zolproto::Required(
      RowsOf(zolproto::Target::kChildInputById, zolproto::Target::kChildOutputById), FieldKind::kGuid, "id");
  const struct {
    const zolproto::RowField& field;
    uint32_t code, method;
    const char* name;  // null: the row has no such field
  } cases[] = {
      {cursor, 0xC5, 14, "cursor"}, {cursor, 0xD8, 23, "cursor"}, {cursor, 0xCB, 7, nullptr},
      {cursor, 0xD9, 20, nullptr},  {cursor, 0xC5, 10, nullptr},  {arg, 0xDB, 0, "value"},
      {arg, 0xDB, 1, "first"},      {arg, 0xDB, 2, "first"},      {id, 0xC9, 20, "id"},
      {id, 0xE0, 21, "id"},         {id, 0xC9, 19, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << "/" << std::dec << c.method);
    zolproto::Layout layout;
    const Bytes request = Build(c.code, c.method, 0x50000001, {{{"length", 8}}});  // a chunk where one is due
    ASSERT_EQ(zolproto::ParseRequest(request.data(), uint32_t(request.size()), &layout), zolproto::Reason::kOk);
    // The index is a position in this method's request fields, so it can differ from row to row
    // and is looked up for the row the parsed request belongs to.
    const int i = c.field.IndexIn(*layout.method);
    if (!c.name) {
      EXPECT_EQ(i, -1);
      continue;
    }
    // Must hold before the index is used, since -1 would read in front of the field array.
    ASSERT_GE(i, 0);
    EXPECT_STREQ(layout.request[i].field->name, c.name);
  }
}

}  // namespace
}  // namespace zoltest
