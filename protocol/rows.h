/*
 * The protocol table: one row per request form, listing the interfaces that
 * send it under that MethodIndex. Offsets are never written down: they follow
 * from the field order, so a row cannot disagree with itself.
 *
 * Constant data in a header, so that the library's stubs are checked against
 * their rows when they compile and the driver validates requests against the
 * same rows when it runs. Freestanding, like protocol.h.
 */
#ifndef ZOLDRV_PROTOCOL_ROWS_H
#define ZOLDRV_PROTOCOL_ROWS_H

#include "protocol.h"

namespace zolproto {
namespace rows {

// Builds every field below. A field takes its size either from `size`, with `ref` left at kNoRef,
// or from the request word at position `ref`, with `size` 0; RowIsSound and FixedOffset both
// depend on that split.
constexpr Field Make(const char* name, FieldKind kind, uint16_t size, int8_t ref = kNoRef, uint8_t flags = 0) {
  // Field's member order differs from the parameter order: flags and ref come before size.
  return Field{name, kind, flags, ref, size};
}
// The size 4 is stated although SizeOf derives it from the kind, because FixedOffset adds up
// `size` and takes 0 to mean a variable field.
constexpr Field W(const char* name) { return Make(name, FieldKind::kWord, 4); }
// A row with two values gives them different names, such as "first" and "second", because
// FieldIndex finds a field by name and returns the first match.
constexpr Field V(const char* name = "value") { return Make(name, FieldKind::kValue, 4); }
constexpr Field Idx(const char* name = "index") { return Make(name, FieldKind::kIndex, 4); }
constexpr Field H(const char* name = "object") { return Make(name, FieldKind::kHandle, 4); }
// Takes up four bytes of the request like any other word, so leaving it out of a row would shift
// every later field and position.
constexpr Field Slot() { return Make("result", FieldKind::kResultSlot, 4); }
constexpr Field KindWord() { return Make("kind", FieldKind::kKind, 4); }
// Other fields refer to this word by its position in the request, counted from 0 after the header.
// Inserting a field before it means raising every `ref` that points at it, in the request and in
// the reply.
constexpr Field Len(const char* name = "size") { return Make(name, FieldKind::kLength, 4); }
// Counts records, not bytes, and only Entries may refer to it; a byte-sized field must refer to a
// Len word instead.
constexpr Field Count(const char* name) { return Make(name, FieldKind::kCount, 4); }
// The container's list rows differ from the plug-in ones here: their request sends the cursor's
// address as a plain word, and a Cursor appears only in their reply.
constexpr Field Cursor(const char* name) { return Make(name, FieldKind::kCursor, 4); }
// Same size as a selector; only the kind tells the two apart.
constexpr Field Guid(const char* name) { return Make(name, FieldKind::kGuid, kGuidSize); }
constexpr Field Sel(const char* name = "selector") { return Make(name, FieldKind::kSelector, kSelectorSize); }
// The size is a uint16_t, so one record can hold at most 65535 bytes. ExchangePluginRecord shows
// the sum: its request is 12 + 4 + 16 + 2472 = 2504 bytes and its reply 4 + 16 + 2472 = 2492.
constexpr Field Rec(const char* name, uint16_t size) { return Make(name, FieldKind::kRecord, size); }
// In {Sel(), Len(), Data(1)} the selector is field 0 and the length field 1. A length of 100 makes
// the request 12 + 16 + 4 + 100 = 132 bytes, and a reply of {St(), Data(1)} 104 bytes, since the
// reply's `ref` points at the same request word.
constexpr Field Data(int8_t ref, const char* name = "data") { return Make(name, FieldKind::kData, 0, ref); }
// `ref` names the word holding the whole chunk's size, with its 8-byte header and pad byte.
// Without kOptional a size of 0 is refused.
constexpr Field Chunk(int8_t ref, uint8_t flags = 0) { return Make("chunk", FieldKind::kChunk, 0, ref, flags); }
// In a reply the space follows the count the client asked for, not the number of records filled
// in. A plug-in ListPlugins with capacity 10 needs a reply of 4 + 4 + 4 + 80 = 92 bytes.
constexpr Field Entries(int8_t ref) { return Make("entries", FieldKind::kEntries, 0, ref); }
// The size must not be 0: RowIsSound refuses padding that has neither a size nor a reference.
constexpr Field Pad(uint16_t size) { return Make("padding", FieldKind::kPadding, size); }
// Padding whose length the client chooses. The wait uses it so that the request is stretched by
// the same number of bytes as the reply offers: an offer of 256 makes the request 12 + 4 + 4 + 256
// = 276 bytes.
constexpr Field PadRef(int8_t ref) { return Make("unused", FieldKind::kPadding, 0, ref); }
// Most replies open with this word, but GetManagerHandle opens with a handle and AddRef and
// Release with a count, so a reader must go by the row before taking the first word as a status.
constexpr Field St() { return Make("status", FieldKind::kStatus, 4); }
constexpr Field Obj(const char* name) { return Make(name, FieldKind::kObject, 4); }
constexpr Field RefCount() { return Make("count", FieldKind::kRefCount, 4); }
// Takes the whole offered length, however little of it is filled: for an offer of 256 the wait's
// reply is 4 + 4 + 4 + 256 = 268 bytes.
constexpr Field Notes(int8_t ref) { return Make("data", FieldKind::kNotifications, 0, ref); }

// The record sizes (protocol.h) under the short names the rows use.
constexpr uint16_t kPluginBlock = kPluginBlockSize, kManagerBlock = kManagerBlockSize,
                   kManagerRecord = kManagerRecordSize;
// The names count 4-byte words: 16, 24, 52 and 64 bytes, and a pair is 8.
constexpr uint16_t kFourWords = kFourWordBlockSize, kSixWords = kSixWordBlockSize,
                   kThirteenWords = kThirteenWordBlockSize, kSixteenWords = kSixteenWordBlockSize,
                   kWordPair = kWordPairSize;

// One bit per interface, combined with | when several send the same form under the same number.
// Interfaces that use one number for different forms get separate rows with disjoint masks: method
// 3 is ExchangeValue for PX but GetEngine for C.
constexpr uint16_t U = kBitUnknown, P = kBitPlugin, P2 = kBitPlugin2, O = kBitPort, O2 = kBitPort2,
                   S = kBitParameterSet, C = kBitContainer, C2 = kBitContainer2, E = kBitEngine, M = kBitManager,
                   M2 = kBitManager2, N = kBitCallback;
// Plug-in forms that IPlugin, IPlugin2 and IPluginContainer2 send under the same numbers.
constexpr uint16_t PX = P | P2 | C2;

using enum Op;
using enum Target;

// The common 8-byte reply, a status and one value word. It is a macro because it expands to a
// braced list that initialises the row's `reply` array, which a function result could not do.
#define STD8 \
  { St(), W("value") }

// clang-format off
inline constexpr Method kMethods[] = {
    // Driver-level requests: the header's handle word is 0.
    {kBitDriver, kMethodGetManagerHandle, "GetManagerHandle", kGetManager, kNone, {}, {Obj("manager"), W("unused")}},
    {kBitDriver, kMethodSyncWithLibrarian, "SyncWithLibrarian", kSync, kNone, {}, STD8},

    // Remote IUnknown of any object.
    {U, kMethodQueryInterface, "QueryInterface", kQueryInterface, kNone, {Guid("riid"), Slot(), KindWord()}, {St(), Obj("object")}},
    {U, kMethodAddRef, "AddRef", kAddRef, kNone, {KindWord()}, {RefCount(), W("value")}},
    {U, kMethodRelease, "Release", kRelease, kNone, {KindWord()}, {RefCount(), W("value")}},

    // IPluginEngine.
    {E, 0, "SendValue", kStore, kNone, {V()}, STD8},
    {E, 1, "Start", kStart, kNone, {}, STD8},
    {E, 2, "Stop", kStop, kNone, {}, STD8},
    {E, 3, "ExchangeData", kStore, kNone, {Sel(), Len(), Data(1)}, {St(), Data(1)}},

    // IPluginManager, and IPluginManager2 under the same numbers.
    {M | M2, 0, "GetEngineBlock", kGetObject, kEngineByIndex, {Idx("engine"), Rec("block", kManagerBlock), Slot()},
     {St(), Rec("block", kManagerBlock), Obj("engine")}},
    {M | M2, 1, "GetPluginByValue", kGetObject, kPluginByIndex, {Idx("plugin"), Slot()}, {St(), Obj("plugin")}},
    {M | M2, 2, "ExchangePluginRecord", kStore, kNone, {V(), Rec("words", kFourWords), Rec("block", kPluginBlock)},
     {St(), Rec("words", kFourWords), Rec("block", kPluginBlock)}},
    {M | M2, 3, "GetPluginBySelector", kGetObject, kPluginBySelector, {Sel(), W("value"), H(), Slot()},
     {St(), Obj("plugin")}},
    {M | M2, 4, "SendObjectA", kStore, kNone, {H()}, STD8},
    {M | M2, 5, "SendObjectB", kStore, kNone, {H()}, STD8},
    {M | M2, 6, "ExchangeDataWithObject", kStore, kNone, {H(), Len(), Data(1), V("first"), V("second")},
     {St(), Data(1), V("first"), V("second")}},
    {M | M2, 7, "ListPluginsBySelector", kList, kNone,
     {Sel(), W("value"), H(), Len("length"), Chunk(3), Slot(), Count("count")},
     {St(), Obj("plugin"), Entries(6)}},
    {M | M2, 8, "ExchangeRecordA", kStore, kNone, {Sel(), V(), Rec("record", kManagerRecord)},
     {St(), Rec("record", kManagerRecord)}},
    {M | M2, 9, "ExchangeData", kStore, kNone, {Sel(), Len(), Data(1)}, {St(), Data(1)}},
    {M | M2, 10, "SendSelectorPair", kStore, kNone, {Sel("first"), V(), Sel("second")}, STD8},
    {M | M2, 11, "ExchangeRecordB", kStore, kNone, {Sel(), V(), Rec("record", kManagerRecord)},
     {St(), Rec("record", kManagerRecord)}},
    {M | M2, 12, "GetObjectValue", kObjectValue, kNone, {H(), Slot()}, {St(), V()}},

    // IPluginManager2 only (13, 14 and 31 are never sent).
    {M2, 15, "SendObjectC", kStore, kNone, {H()}, STD8},
    {M2, 16, "SendObjectD", kStore, kNone, {H()}, STD8},
    {M2, 17, "GetPluginWithData", kGetObject, kPluginBySelector, {Sel(), Slot(), H(), Len(), Data(3)},
     {St(), Obj("plugin")}},
    {M2, 18, "SendSelectorObjectValue", kStore, kNone, {Sel(), H(), V()}, STD8},
    {M2, 19, "GetPluginWithValueAndData", kGetObject, kPluginBySelector,
     {Sel(), W("value"), Slot(), H(), Len(), Data(4)}, {St(), Obj("plugin")}},
    {M2, 20, "ListPluginsWithEntries", kList, kNone,
     {Sel(), W("value"), H(), Len("length"), Chunk(3), Slot(), Count("count"), Entries(6), Len(), Data(8)},
     {St(), Obj("plugin"), Entries(6)}},
    {M2, 21, "ExchangeDataPair", kStore, kNone,
     {Sel("first"), Len("firstSize"), Data(1, "firstData"), Sel("second"), Len("secondSize"),
      Data(4, "secondData")},
     {St(), Data(4, "secondData")}},
    {M2, 22, "SendValue", kStore, kNone, {V()}, STD8},
    {M2, 23, "SignalA", kStore, kNone, {}, STD8},
    {M2, 24, "GetPluginByValueAndObject", kGetObject, kPluginByIndex, {Idx("plugin"), H(), Slot()},
     {St(), Obj("plugin")}},
    {M2, 25, "ExchangePluginRecordForObject", kStore, kNone,
     {V(), H(), Rec("words", kFourWords), Rec("block", kPluginBlock), Len(), Data(4)},
     {St(), Rec("words", kFourWords), Rec("block", kPluginBlock)}},
    {M2, 26, "ExchangePluginRecordWithData", kStore, kNone,
     {V(), Rec("words", kFourWords), Rec("block", kPluginBlock), Len(), Data(3)},
     {St(), Rec("words", kFourWords), Rec("block", kPluginBlock)}},
    {M2, 27, "ExchangeSixteenWordsBySelector", kStore, kNone, {Sel(), V(), Rec("block", kSixteenWords)},
     {St(), Rec("block", kSixteenWords)}},
    {M2, 28, "ExchangeFourWordsBySelector", kStore, kNone,
     {Sel(), V("first"), V("second"), Rec("words", kFourWords)}, {St(), Rec("words", kFourWords)}},
    {M2, 29, "GetPlugin2WithBytesForObject", kGetObject, kPluginByIndex,
     {Idx("plugin"), Len(), Data(1), H(), Slot(), W("last")}, {St(), Obj("plugin")}},
    {M2, 30, "ExchangeValueWithBytesForObject", kStore, kNone, {Len(), Data(0), H(), V(), W("last")},
     {St(), V()}},
    {M2, 32, "SignalB", kStore, kNone, {}, STD8},

    // IPlugin; IPlugin2 and IPluginContainer2 share methods 1 to 12.
    {P | C, 0, "SendObjectPair", kStore, kNone, {H("first"), H("second")}, STD8},
    {PX | C, 1, "ExchangePluginBlock", kStore, kNone, {Rec("block", kPluginBlock)},
     {St(), Rec("block", kPluginBlock)}},
    {PX, 2, "ExchangeData", kStore, kNone, {Sel(), Len(), Data(1)}, {St(), Data(1)}},
    {PX, 3, "ExchangeValue", kStore, kNone, {V()}, {St(), V()}},
    {PX, 4, "GetEngine", kGetObject, kEngineOfOwner, {Slot()}, {St(), Obj("engine")}},
    {PX, 5, "SendObjectA", kStore, kNone, {H()}, STD8},
    {PX, 6, "SendObjectB", kStore, kNone, {H()}, STD8},
    {PX, 7, "SignalA", kStore, kNone, {}, STD8},
    {PX, 8, "SignalB", kStore, kNone, {}, STD8},
    {PX, 9, "SignalC", kStore, kNone, {}, STD8},
    {PX, 10, "GetPortA", kGetObject, kInputPort, {Idx(), Slot()}, {St(), Obj("port")}},
    {PX, 11, "GetPortB", kGetObject, kOutputPort, {Idx(), Slot()}, {St(), Obj("port")}},
    {PX, 12, "ExchangeFourWords", kStore, kNone, {Rec("words", kFourWords)}, {St(), Rec("words", kFourWords)}},
    {P | P2, 14, "ListPlugins", kList, kNone,
     {Len("length"), Chunk(0, kOptional), Count("capacity"), Cursor("cursor")},
     {St(), W("count"), Cursor("end"), Entries(2)}},

    // IPlugin2 only (0, 13, 15 and 16 are never sent).
    {P2, 17, "SendBytes", kStore, kNone, {Len(), Data(0)}, STD8},
    {P2, 18, "ExchangeValueB", kStore, kNone, {V()}, {St(), V()}},
    {P2, 19, "ExchangeSixteenWords", kStore, kNone, {W("selector"), Rec("block", kSixteenWords)},
     {St(), Rec("block", kSixteenWords)}},
    {P2, 20, "ExchangeFourWordsAt", kStore, kNone, {W("first"), W("second"), Rec("words", kFourWords)},
     {St(), Rec("words", kFourWords)}},
    {P2, 21, "SendObjectC", kStore, kNone, {H()}, STD8},
    {P2, 22, "SignalD", kStore, kNone, {}, STD8},
    {P2, 23, "ListPluginsWithData", kList, kNone,
     {Len("length"), Chunk(0, kOptional), Count("capacity"), Cursor("cursor"), Len(), Data(4)},
     {St(), W("count"), Cursor("end"), Entries(2)}},
    {P2, 24, "SendValueA", kStore, kNone, {V()}, STD8},
    {P2, 25, "SignalE", kStore, kNone, {}, STD8},
    {P2, 26, "ExchangeDataB", kStore, kNone, {Sel(), Len(), Data(1)}, {St(), Data(1)}},
    {P2, 27, "SendObjectD", kStore, kNone, {H()}, STD8},
    {P2, 28, "SendWordPair", kStore, kNone, {Rec("pair", kWordPair)}, STD8},
    {P2, 29, "SendValueB", kStore, kNone, {V()}, STD8},
    {P2, 30, "ExchangeValueC", kStore, kNone, {V()}, {St(), V()}},
    {P2, 31, "SendBytesWithValue", kStore, kNone, {Len(), Data(0), V()}, STD8},
    {P2, 32, "SendValueC", kStore, kNone, {V()}, STD8},
    {P2, 33, "SendValueD", kStore, kNone, {V()}, STD8},
    {P2, 34, "SignalF", kStore, kNone, {}, STD8},
    {P2, 35, "SendValueE", kStore, kNone, {V()}, STD8},

    // IPluginContainer numbers its plug-in forms one lower than IPlugin from method 2 on.
    {C, 2, "ExchangeValue", kStore, kNone, {V()}, {St(), V()}},
    {C, 3, "GetEngine", kGetObject, kEngineOfOwner, {Slot()}, {St(), Obj("engine")}},
    {C, 4, "SendObjectA", kStore, kNone, {H()}, STD8},
    {C, 5, "SendObjectB", kStore, kNone, {H()}, STD8},
    {C, 6, "SignalA", kStore, kNone, {}, STD8},
    {C, 7, "SignalB", kStore, kNone, {}, STD8},
    {C, 8, "SignalC", kStore, kNone, {}, STD8},
    {C, 9, "GetPortA", kGetObject, kInputPort, {Idx(), Slot()}, {St(), Obj("port")}},
    {C, 10, "GetPortB", kGetObject, kOutputPort, {Idx(), Slot()}, {St(), Obj("port")}},
    {C, 11, "ExchangeFourWords", kStore, kNone, {Rec("words", kFourWords)}, {St(), Rec("words", kFourWords)}},
    {C, 13, "ListPlugins", kListByAddress, kNone,
     {Len("length"), Chunk(0), Count("capacity"), W("cursorAddress")},
     {St(), W("count"), Cursor("cursor"), Entries(2)}},
    {C2, 14, "ListPlugins", kListByAddress, kNone,
     {Len("length"), Chunk(0), Count("capacity"), W("cursorAddress")},
     {St(), W("count"), Cursor("cursor"), Entries(2)}},
    {C, 16, "ExchangeData", kStore, kNone, {Sel(), Len(), Data(1), Pad(8192)}, {St(), Data(1), Pad(8192)}},
    {C, 17, "SendObjectE", kStore, kNone, {H()}, STD8},
    {C2, 17, "SendObjectE", kStore, kNone, {H()}, {St()}},
    {C | C2, 18, "SendObjectF", kStore, kNone, {H()}, STD8},
    {C | C2, 19, "GetPluginByIndex", kGetObject, kChild, {Idx(), Slot()}, {St(), Obj("plugin")}},
    {C | C2, 20, "GetPortByIdA", kGetObject, kChildInputById, {Guid("id"), Slot()}, {St(), Obj("port")}},
    {C | C2, 21, "GetPortByIdB", kGetObject, kChildOutputById, {Guid("id"), Slot()}, {St(), Obj("port")}},
    {C | C2, 22, "SendObjectG", kStore, kNone, {H()}, STD8},
    {C | C2, 23, "GetPortC", kGetObject, kChildPort, {Idx(), Slot()}, {St(), Obj("port")}},
    {C2, 24, "GetPlugin2WithBytes", kGetObject, kChild, {Idx(), Len(), Data(1), Slot(), W("last")},
     {St(), Obj("plugin")}},
    {C2, 25, "ExchangeValueWithBytes", kStore, kNone, {Len(), Data(0), V(), W("last")}, {St(), V()}},
    {C2, 27, "SendBytesWithValue", kStore, kNone, {Len(), Data(0), V()}, STD8},

    // IPluginPort and IPluginPort2 (whose numbering differs from method 2 on).
    {O | O2, 0, "GetPlugin", kGetObject, kPluginOfPort, {Slot()}, {St(), Obj("plugin")}},
    {O | O2, 1, "ExchangeSixWords", kStore, kNone, {Rec("words", kSixWords)}, {St(), Rec("words", kSixWords)}},
    {O, 2, "ExchangeValue", kStore, kNone, {V()}, {St(), V()}},
    {O, 3, "SendPort", kConnect, kNone, {H("port")}, STD8},
    {O, 4, "SendObjectA", kStore, kNone, {H()}, STD8},
    {O, 5, "SendObjectB", kStore, kNone, {H()}, STD8},
    {O, 6, "GetPortByIndex", kGetObject, kSiblingPort, {Idx(), Slot()}, {St(), Obj("port")}},
    {O, 9, "ExchangeData", kStore, kNone, {Sel(), Len(), Data(1)}, {St(), Data(1)}},
    {O2, 2, "ExchangeData", kStore, kNone, {Sel(), Len(), Data(1)}, {St(), Data(1)}},
    {O2, 3, "ExchangeValue", kStore, kNone, {V()}, {St(), V()}},
    {O2, 4, "SendPort", kConnect, kNone, {H("port")}, STD8},
    {O2, 5, "SendObjectA", kStore, kNone, {H()}, STD8},
    {O2, 6, "SendObjectB", kStore, kNone, {H()}, STD8},
    {O2, 7, "GetPortByIndex", kGetObject, kSiblingPort, {Idx(), Slot()}, {St(), Obj("port")}},
    {O2, 10, "SendData", kStore, kNone, {Sel(), Len(), Data(1)}, {St()}},
    {O2, 11, "GetEngine", kGetObject, kEngineOfOwner, {Slot()}, {St(), Obj("engine")}},
    {O2, 12, "SendWordPairA", kStore, kNone, {Rec("pair", kWordPair)}, STD8},
    {O2, 13, "SendWordPairB", kStore, kNone, {Rec("pair", kWordPair)}, STD8},
    {O2, 14, "SendValue", kStore, kNone, {V()}, STD8},
    {O2, 15, "ExchangeValueB", kStore, kNone, {V()}, {St(), V()}},

    // IPluginParameterSet: `index` names a parameter.
    {S, 0, "ExchangeFourWords", kStore, kNone, {Rec("words", kFourWords)}, {St(), Rec("words", kFourWords)}},
    {S, 1, "ExchangeWordPairAt", kStore, kNone, {Idx(), Rec("pair", kWordPair)}, {St(), Rec("pair", kWordPair)}},
    {S, 2, "ExchangeSixWordsAt", kStore, kNone, {Idx(), Rec("words", kSixWords)}, {St(), Rec("words", kSixWords)}},
    {S, 3, "SendSixWordsAt", kStore, kNone, {Idx(), Rec("words", kSixWords)}, STD8},
    {S, 4, "ExchangeValueAtA", kStore, kNone, {Idx(), V()}, {St(), V()}},
    {S, 5, "ExchangeFourWordsAtA", kStore, kNone, {Idx(), Rec("words", kFourWords)},
     {St(), Rec("words", kFourWords)}},
    {S, 6, "ExchangeFourWordsAtB", kStore, kNone, {Idx(), Rec("words", kFourWords)},
     {St(), Rec("words", kFourWords)}},
    {S, 7, "ExchangeFourWordsAtC", kStore, kNone, {Idx(), Rec("words", kFourWords)},
     {St(), Rec("words", kFourWords)}},
    {S, 8, "ExchangeValueAtB", kStore, kNone, {Idx(), V()}, {St(), V()}},
    {S, 9, "ExchangeValueAtC", kStore, kNone, {Idx(), V()}, {St(), V()}},
    {S, 10, "SendValueAt", kStore, kNone, {Idx(), V()}, STD8},
    {S, 11, "ExchangeThirteenWordsAtA", kStore, kNone, {Idx(), Rec("words", kThirteenWords)},
     {St(), Rec("words", kThirteenWords)}},
    {S, 12, "ExchangeThirteenWordsAtB", kStore, kNone, {Idx(), V(), Rec("words", kThirteenWords)},
     {St(), Rec("words", kThirteenWords)}},
    {S, 15, "ExchangeDataAt", kStore, kNone, {Idx(), Sel(), Len(), Data(2)}, {St(), Data(2)}},
    {S, 16, "ExchangeData", kStore, kNone, {Sel(), Len(), Data(1)}, {St(), Data(1)}},

    // The callback manager: registrations, the long wait, the queue's start and stop.
    {N, kMethodRegister, "Register", kRegister, kNone,
     {Guid("iid"), Len("blockSize"), Data(1, "block"), H(), W("cookie"), W("value")},
     {St(), W("registration")}},
    {N, kMethodUnregister, "Unregister", kUnregister, kNone, {W("registration")}, STD8},
    {N, kMethodWait, "WaitNotifications", kWait, kNone, {W("entries"), Len("offer"), PadRef(1)},
     {St(), W("count"), W("size"), Notes(1)}},
    {N, kMethodStop, "StopNotifications", kQueueStop, kNone, {}, STD8},
    {N, kMethodStart, "StartNotifications", kQueueStart, kNone, {}, STD8},
    {kBitRegistration, 0, "SendToRegistration", kMessage, kNone, {W("registration"), W("value")}, STD8},
    {kBitRegistration, 1, "SendBlockToRegistration", kMessage, kNone,
     {W("registration"), W("first"), Len(), Data(2, "bytes"), W("second")}, {St()}},
    {kBitRegistration, 2, "SendValueToRegistration", kMessage, kNone,
     {W("registration"), W("first"), Len(), Data(2, "bytes"), W("second"), W("third")}, {St()}},
    {kBitControl, 0x80, "SendControlRequest", kControl, kNone, {W("address")}, STD8},
};

#undef STD8

// Ties a request's code to the bit its rows carry in `interfaces`. The three callback entries
// share a kind and a rule but have separate bits, so each has its own method numbers. A new
// interface needs an unused bit, and of the 16 in the mask 15 are taken.
inline constexpr Interface kInterfaces[] = {
    {kCodeDriver, "Driver", kBitDriver, kKindOther, HeaderRule::kZero},
    {kCodeUnknown, "IUnknown", kBitUnknown, kKindUnknown, HeaderRule::kAnyObject},
    {kCodePlugin, "IPlugin", kBitPlugin, kKindPlugin, HeaderRule::kServingObject},
    {kCodePort, "IPluginPort", kBitPort, kKindPort, HeaderRule::kServingObject},
    {kCodeParameterSet, "IPluginParameterSet", kBitParameterSet, kKindParameterSet, HeaderRule::kServingObject},
    {kCodeContainer, "IPluginContainer", kBitContainer, kKindContainer, HeaderRule::kServingObject},
    {kCodeEngine, "IPluginEngine", kBitEngine, kKindEngine, HeaderRule::kServingObject},
    {kCodeManager, "IPluginManager", kBitManager, kKindManager, HeaderRule::kServingObject},
    {kCodePlugin2, "IPlugin2", kBitPlugin2, kKindPlugin2, HeaderRule::kServingObject},
    {kCodeManager2, "IPluginManager2", kBitManager2, kKindManager2, HeaderRule::kServingObject},
    {kCodePort2, "IPluginPort2", kBitPort2, kKindPort2, HeaderRule::kServingObject},
    {kCodeContainer2, "IPluginContainer2", kBitContainer2, kKindContainer2, HeaderRule::kServingObject},
    {kCodeCallback, "ICallbackManager", kBitCallback, kKindCallbackManager, HeaderRule::kCallbackManager},
    {kCodeRegistration, "ICallbackManager.Registration", kBitRegistration, kKindCallbackManager, HeaderRule::kCallbackManager},
    {kCodeControl, "ICallbackManager.Control", kBitControl, kKindCallbackManager, HeaderRule::kCallbackManager},
};

// GUID {d1-d2-d3-d4} in wire order: the first three groups little-endian.
constexpr Iid MakeIid(uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4, uint8_t kind, const char *name)
{
    Iid iid{{}, kind, name};
    // Lowest byte first: 0x55B8CBA0 becomes A0 CB B8 55.
    for (int i = 0; i < 4; ++i)
        iid.bytes[i] = uint8_t(d1 >> (8 * i));
    // The two 16-bit groups are swapped in the same way, so 0x1CB8 becomes B8 1C.
    iid.bytes[4] = uint8_t(d2);
    iid.bytes[5] = uint8_t(d2 >> 8);
    iid.bytes[6] = uint8_t(d3);
    iid.bytes[7] = uint8_t(d3 >> 8);
    // The last group is stored as it is written, highest byte first: 0x88DD00A024D13CE1 begins
    // with 88 (shift 56) and ends with E1 (shift 0).
    for (int i = 0; i < 8; ++i)
        iid.bytes[8 + i] = uint8_t(d4 >> (56 - 8 * i));
    return iid;
}

// Search by the `kind` member, never by position: there is no entry of kind 9, so kind 10 sits at
// index 9 and kKindManager2 (16) at index 15. kKindOther has no entry either, since it stands for
// identifiers absent from here. Some kinds listed have no row in kInterfaces.
inline constexpr Iid kIids[] = {
    MakeIid(0xAAE7F080, 0x1B26, 0x11D2, 0xAB810060970DB011ull, kKindManager, "IPluginManager"),
    MakeIid(0x00000000, 0x0000, 0x0000, 0xC000000000000046ull, kKindUnknown, "IUnknown"),
    MakeIid(0x55B8CBA0, 0x1CB8, 0x11D2, 0x88DD00A024D13CE1ull, kKindEngine, "IPluginEngine"),
    MakeIid(0x027A1620, 0x1A5A, 0x11D2, 0x88DD00A024D13CE1ull, kKindPlugin, "IPlugin"),
    MakeIid(0x083474C0, 0x1A5A, 0x11D2, 0x88DD00A024D13CE1ull, kKindPort, "IPluginPort"),
    MakeIid(0x083474C3, 0x1A5A, 0x11D2, 0x88DD00A024D13CE1ull, kKindParameterSet, "IPluginParameterSet"),
    MakeIid(0xF59C86A0, 0x1CB5, 0x11D2, 0x88DD00A024D13CE1ull, kKindContainer, "IPluginContainer"),
    MakeIid(0xE91B74C0, 0x1A8C, 0x11D2, 0x88DD00A024D13CE1ull, kKindNotifySink, "IPluginNotifySink"),
    MakeIid(0x4BB1ED02, 0x5D34, 0x11D2, 0xB612006097D1FC31ull, kKindCallbackManager, "ICallbackManager"),
    MakeIid(0x7370B681, 0x5F98, 0x11D2, 0xB612006097D1FC31ull, 10, "(kind 10)"),
    MakeIid(0x416B8041, 0x5E29, 0x11D2, 0xB612006097D1FC31ull, 11, "(kind 11)"),
    MakeIid(0x06E11A40, 0xCD6D, 0x11D1, 0xB25700A024D13CE1ull, 12, "(kind 12)"),
    MakeIid(0x8ACAD3E0, 0xCD6E, 0x11D1, 0xB25700A024D13CE1ull, 13, "(kind 13)"),
    MakeIid(0x0BB2D6C0, 0x5F5E, 0x11D2, 0xAB810060970DB011ull, 14, "(kind 14)"),
    MakeIid(0x0BB7A130, 0x3018, 0x11D3, 0x86890000E84E5B10ull, 15, "(kind 15)"),
    MakeIid(0xC2EE54D7, 0x91AF, 0x4F54, 0x9306629368183F00ull, kKindManager2, "IPluginManager2"),
    MakeIid(0xD260114A, 0x4197, 0x45B2, 0xB22968533159CB86ull, kKindPlugin2, "IPlugin2"),
    MakeIid(0xE0AB69A0, 0x714F, 0x4F23, 0xB0C29FFACC8E5E47ull, kKindPort2, "IPluginPort2"),
    MakeIid(0x437B38AE, 0x3344, 0x4FF8, 0x84F9E66AB7D4DB16ull, kKindContainer2, "IPluginContainer2"),
};
// clang-format on

// A row is well formed when every reference points back at an earlier length
// or count word; checked once here rather than trusted at run time.
constexpr bool RowIsSound(const Method& m) {
  // Counts the request's fields. Slots a row leaves out are zero-initialised and kEnd is 0, so a
  // short list ends itself; a row using all ten slots is stopped by the bound.
  int n = 0;
  while (n < kMaxRequestFields && m.request[n].kind != FieldKind::kEnd) ++n;
  // `limit` is the first request position the field may not refer to, which lets one check serve
  // both request and reply.
  auto refOk = [&](const Field& f, int limit) {
    // Without a reference the variable kinds would get the size 0 from their row and vanish from
    // the layout unnoticed, so they are refused, as is padding of no size.
    if (f.ref == kNoRef)
      return f.kind != FieldKind::kData && f.kind != FieldKind::kChunk && f.kind != FieldKind::kEntries &&
             f.kind != FieldKind::kNotifications && (f.kind != FieldKind::kPadding || f.size != 0);
    // Rejects a negative index other than kNoRef, and any position at or beyond the limit.
    if (f.ref < 0 || f.ref >= limit) return false;
    FieldKind k = m.request[f.ref].kind;
    // The pairing matters because SizeOf multiplies only kEntries by the record size, and
    // ParseRequest bounds counts and lengths differently. A Data field pointing at a Count word
    // would be sized in bytes from a number of records.
    return f.kind == FieldKind::kEntries ? k == FieldKind::kCount : k == FieldKind::kLength;
  };
  // Passing `i` demands a strictly earlier word: ParseRequest sizes fields in one forward pass,
  // and a word not yet read would count as 0.
  for (int i = 0; i < n; ++i)
    if (!refOk(m.request[i], i)) return false;
  // The reply is laid out after the whole request has been read, so its fields may refer to any of
  // the `n` request words.
  for (int i = 0; i < kMaxReplyFields && m.reply[i].kind != FieldKind::kEnd; ++i)
    if (!refOk(m.reply[i], n)) return false;
  // Every row must have at least one reply field; a request without fields is allowed, as in Start
  // and Stop.
  return m.reply[0].kind != FieldKind::kEnd;
}

// Compares every pair of rows as well as checking each alone. Without the pair check a clash would
// go unseen, since RowIndexOf returns the first match and the later row could not be reached
// through it. SendObjectE may appear twice under 17 because one row carries C and the other C2.
constexpr bool TableIsSound() {
  for (const Method& m : kMethods)
    if (!RowIsSound(m)) return false;
  // No interface may reach two rows under one MethodIndex.
  for (const Method& a : kMethods)
    for (const Method& b : kMethods)
      if (&a != &b && a.method == b.method && (a.interfaces & b.interfaces)) return false;
  return true;
}
// Runs in every source file that includes this header. It also fails for an empty reply and for
// two rows that share both a number and an interface bit, so look for those too when the
// references are right.
static_assert(TableIsSound(), "a protocol row refers to a field that is not an earlier length or count word");

// The interface of a code and the row it sends under a MethodIndex, as
// indexes (-1: none), for constant expressions: the sanitizers make a
// pointer compared with null there no constant.
constexpr int InterfaceIndexOf(uint32_t code) {
  // The bound comes from the array itself, so a new entry is searched without further edits.
  for (int i = 0; i < int(sizeof kInterfaces / sizeof kInterfaces[0]); ++i)
    if (kInterfaces[i].code == code) return i;
  return -1;
}

// The code is turned into its interface bit first, because a MethodIndex alone is ambiguous. For
// kCodePlugin2 and 3 the scan passes the engine and manager rows numbered 3, whose masks lack that
// bit, and stops at the plug-in ExchangeValue row.
constexpr int RowIndexOf(uint32_t code, uint32_t method) {
  const int interface = InterfaceIndexOf(code);
  // Must precede the loop, which would otherwise index kInterfaces with -1.
  if (interface < 0) return -1;
  for (int i = 0; i < int(sizeof kMethods / sizeof kMethods[0]); ++i)
    if (kMethods[i].method == method && (kMethods[i].interfaces & kInterfaces[interface].bit)) return i;
  // The interface exists but has no row under this number, as with 13 for kCodePlugin2.
  return -1;
}

// Valid values of RowIndexOf run from 0 to one less than this.
constexpr int kRowCount = int(sizeof kMethods / sizeof kMethods[0]);

}  // namespace rows

// Never defined: a compile-time lookup of a field the table does not have
// reaches it, which stops the build there.
void FieldMissingFromTheTable();

namespace rows {

// The index of the field `name` among `fields` (a row's request or reply), or -1.
constexpr int FieldIndex(const Field* fields, int max, const char* name) {
  // The kEnd test has to come before the name comparison: an unused slot has a null name, and
  // SameName reads through its arguments. `max` must be the length of the array passed,
  // kMaxRequestFields or kMaxReplyFields, as a full one has no kEnd.
  for (int i = 0; i < max && fields[i].kind != FieldKind::kEnd; ++i)
    if (SameName(fields[i].name, name)) return i;
  return -1;
}

// The offset of fields[index] from the start of its reply (or from the end of
// the request header) when every field before it has a fixed size; -1 otherwise.
constexpr int64_t FixedOffset(const Field* fields, int index) {
  // Passes on the -1 of FieldIndex, so the two can be chained without a check in between.
  if (index < 0) return -1;
  // Signed and 64 bits wide, so that -1 stays distinct from every real offset, 0 included.
  int64_t offset = 0;
  for (int i = 0; i < index; ++i) {
    // Only fields before `index` are tested, so the target itself may be variable. In {Sel(),
    // Len(), Data(1)} the data is at 16 + 4 = 20, but in ExchangeDataPair the second selector
    // gives -1 because it follows variable data. An unused slot has size 0 and so ends in -1 as
    // well.
    if (fields[i].ref != kNoRef || fields[i].size == 0) return -1;
    offset += fields[i].size;
  }
  // For a request field, add kHeaderSize to compare this with FieldView::offset: 20 here is 32
  // there. Reply offsets agree as they are.
  return offset;
}

}  // namespace rows
}  // namespace zolproto

#endif
