// One request as its table row: the fields in wire order, each saying what
// it sends and what of the reply comes back to the caller. Send() sizes,
// allocates, writes, transacts and copies back, so a stub is its row and
// nothing else:
//
//   // slot 13  GetPortA(index, port)  method 10: u32 index, result-slot word
//   return Row<10>(this).Word(index).Result(port).Send();
//
// The field sequence is a type, so a fixed-size request compiles to the
// stores of its words, one DeviceIoControl and the loads of its reply, with
// every size and offset known. When a stub compiles it is checked against
// its row of the protocol table the driver validates requests with
// (protocol/rows.h): a stub that sends other fields than its row fails to
// build, and every request of the library is built here.
//
// The reply holds the status (where the row has one: the remote reference
// counts and the manager's handle have none), then each field's part in the
// same order. Shared rules, kept here once:
// - copy-backs (InOut, InOutWord, Data, the arrays, ReadBack) happen whatever
//   the status, and only from bytes the driver delivered (see Reply);
// - Result follows the get-object rule: a negative status gives a null
//   out-parameter and the status; otherwise the interface pointer the layer
//   above makes of the handle (Objects::Wrap), which gives the reference back
//   when it cannot;
// - a result (Result, ResultValue, Answer) whose word did not arrive makes a
//   successful status E_FAIL, with the out-parameter null or 0;
// - a pointer the row must read or write through that is null answers
//   E_POINTER, and a length that does not fit 32 bits E_OUTOFMEMORY, with
//   nothing sent and interface out-parameters null;
// - heap rows take their buffers from the private heap (E_OUTOFMEMORY and
//   nothing sent when they cannot be had), stack rows use automatic storage,
//   kept rows the buffers their caller keeps.
//
// The channel knows handles only. Interface arguments (Object) and object
// results (Result) are the proxies': the layer that has proxies names how a
// pointer becomes a handle and a handle a pointer (Objects, see
// interfaces/call.h).
#pragma once

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "../heap.h"
#include "../include/zolproxy.h"
#include "../platform.h"
#include "channel.h"
#include "protocol.h"
#include "wire.h"

namespace zol {

enum class Storage {
  Stack,        // request and reply in automatic storage; every field fixed-size
  Heap,         // both from the private heap; the reply is exactly what the fields give back
  HeapRequest,  // request from the private heap, reply in automatic storage
  Kept,         // both in buffers the caller keeps for many requests (KeptBuffers); every field fixed-size
};

// The buffers of a request its caller sends again and again (the worker's
// wait): from the private heap for the caller's life, the request zeroed once,
// so the bytes no field changes (Offered) are never written again.
class KeptBuffers {
 public:
  KeptBuffers(uint32_t requestSize, uint32_t replySize)
      : pair_(requestSize, replySize), requestSize_(requestSize), replySize_(replySize) {
    if (pair_.Ok()) std::memset(pair_.request().data(), 0, requestSize);
  }
  bool ok() const { return pair_.Ok(); }
  uint8_t* request() { return pair_.request().data(); }
  uint8_t* reply() { return pair_.reply().data(); }
  uint32_t requestSize() const { return requestSize_; }
  uint32_t replySize() const { return replySize_; }

 private:
  HeapPair pair_;
  uint32_t requestSize_, replySize_;
};

// The result-slot word: the address of the proxy's local result variable, or
// that variable's value (0).
enum class Slot { Address, Zero };

// The code a proxy interface's requests carry: the protocol table's, found
// by the interface's kind; 0xFFFFFFFF when it serves none.
constexpr uint32_t CodeOfKind(int32_t kind) {
  for (const zolproto::Interface& i : zolproto::rows::kInterfaces)
    if (i.rule == zolproto::HeaderRule::kServingObject && i.kind == kind) return i.code;
  return 0xFFFFFFFF;
}

// What a request needs to know of an interface: the kind of its proxies (an
// object result's), and so the code its requests carry.
template <class Interface>
struct InterfaceOf;
#define ZOL_STUB_INTERFACE(I, kind)                                                            \
  template <>                                                                                  \
  struct InterfaceOf<I> {                                                                      \
    static constexpr int32_t kKind = kind;                                                     \
    static constexpr uint32_t kCode = CodeOfKind(kind);                                        \
    static_assert(kCode != 0xFFFFFFFF, "a proxy interface the protocol table does not serve"); \
  }
ZOL_STUB_INTERFACE(IPluginManager, zolproto::kKindManager);
ZOL_STUB_INTERFACE(IPluginManager2, zolproto::kKindManager2);
ZOL_STUB_INTERFACE(IPluginEngine, zolproto::kKindEngine);
ZOL_STUB_INTERFACE(IPlugin, zolproto::kKindPlugin);
ZOL_STUB_INTERFACE(IPlugin2, zolproto::kKindPlugin2);
ZOL_STUB_INTERFACE(IPluginPort, zolproto::kKindPort);
ZOL_STUB_INTERFACE(IPluginPort2, zolproto::kKindPort2);
ZOL_STUB_INTERFACE(IPluginContainer, zolproto::kKindContainer);
ZOL_STUB_INTERFACE(IPluginContainer2, zolproto::kKindContainer2);
ZOL_STUB_INTERFACE(IPluginParameterSet, zolproto::kKindParameterSet);
#undef ZOL_STUB_INTERFACE

// A count of zero bytes the driver has room in (a type, so that the row
// check sees it).
template <uint32_t N>
struct ZeroBytes {};
template <uint32_t N>
inline constexpr ZeroBytes<N> kZeros{};

// What a sent request met: the driver's status (E_FAIL when nothing was
// delivered, or nothing sent; S_OK for a row whose reply has no status) and
// the reply bytes it delivered.
struct Sent {
  HRESULT status = E_FAIL;
  uint32_t delivered = 0;
  bool transacted = false;  // the request went to the driver
};

namespace field {

using Kind = zolproto::FieldKind;

// What the reply gave the fields that are results.
struct Results {
  uint32_t object = 0;  // the handle of Result
  uint32_t value = 0;   // the word of ResultValue
  bool arrived = true;  // false when a result word was not delivered
};

// The part of a row a field stands for: the protocol kinds it sends and the
// ones it gets back, with their sizes (0: sized by a length word).
struct Part {
  Kind kind;
  uint32_t size;
  bool anyWord = false;   // any 4-byte field of the row
  bool optional = false;  // a chunk that may be absent: only where the row allows it
};
struct Parts {
  Part part[3];
  int count;
};
inline constexpr Parts kNone{{}, 0};
constexpr Parts One(Kind k, uint32_t size) { return {{{k, size}, {}, {}}, 1}; }
constexpr Parts Two(Kind a, uint32_t as, Kind b, uint32_t bs) { return {{{a, as}, {b, bs}, {}}, 2}; }
constexpr Parts Three(Kind a, uint32_t as, Kind b, uint32_t bs, Kind c, uint32_t cs) {
  return {{{a, as}, {b, bs}, {c, cs}}, 3};
}
constexpr Parts AnyWord() { return {{{Kind::kWord, 4, true}, {}, {}}, 1}; }

}  // namespace field

// Reads reply parts a field leaves to its caller (ReadBack), from `at` on,
// while the reply is there; false refuses the reply (E_FAIL whatever the
// status).
using ReplyReader = bool (*)(void* context, const Reply& reply, uint32_t at);

// A field of a variable-size request as data: heap rows are written and
// read by one routine out of line (request.cpp) instead of code per stub;
// they are rare, and a heap allocation costs more than the walk.
struct Piece {
  enum Op : uint8_t {
    kWord,         // word
    kIn,           // size bytes at in
    kInOut,        // size bytes at in, back into out
    kInOutWord,    // the word at in, back into out
    kBytes,        // size word, size bytes at in; with out, back into out
    kWordBytes,    // size word, size bytes of the three words at in, then zeros
    kEntries,      // size bytes at in (when given), back into out in whole records of word bytes; no size word
    kPadding,      // size zero bytes, not read back
    kResult,       // result-slot word; back: a handle for the layer above
    kResultValue,  // result-slot word 0; back: the value
    kAnswer,       // back only: a word into out, `word` when it did not arrive
    kRead,         // back only: size bytes read by `read` with out as its context
  };
  Op op;
  uint32_t word;
  uint64_t size;
  const void* in;
  void* out;
  int32_t kind;  // kResult: the interface kind of the proxy
  ReplyReader read = nullptr;
};

// Writes, sends and reads a request of pieces whose buffers come from the
// private heap (the reply too when `reply` is null, else it is that automatic
// buffer). The same rules as the fixed rows: a failure, or the status with
// *got holding the results, which the caller delivers.
HRESULT SendPieces(HANDLE channel, uint32_t code, uint32_t method, uint32_t handle, const Piece* pieces, unsigned n,
                   uint8_t* reply, uint32_t replySize, field::Results* got, Sent* sent);

namespace field {

// Fields whose size is fixed say so with kSend / kBack and can be written
// and read in line; the others only describe themselves for SendPieces.
struct Fixed {
  static constexpr bool kFixed = true;
};
template <bool HasBack>
struct Sized {
  static constexpr bool kFixed = false;
  static constexpr bool kHasBack = HasBack;  // part of the reply
  void Clear() const {}
};

struct Word : Fixed {
  static constexpr Parts kSends = One(Kind::kWord, 4), kBacks = kNone;
  static constexpr uint32_t kSend = 4, kBack = 0;
  uint32_t value;
  void Put(Writer& w, uint32_t) const { w.Word(value); }
  void Take(const Reply&, uint32_t, Results&) const {}
  void Clear() const {}
  Piece Describe() const { return {Piece::kWord, value, 4, nullptr, nullptr, 0}; }
};

// An interface argument as its handle: RH(object), 0 for null and foreign
// pointers, or a handle the caller has.
struct Object : Word {
  static constexpr Parts kSends = One(Kind::kHandle, 4);
};

// A cursor into the caller's entry array, sent as its address.
struct Cursor : Word {
  static constexpr Parts kSends = One(Kind::kCursor, 4);
};

// A record sent whole (In), or sent and overwritten from the reply (InOut).
template <class T, bool Back>
struct Record : Fixed {
  static constexpr Parts kSends = One(Kind::kRecord, sizeof(T)), kBacks = Back ? One(Kind::kRecord, sizeof(T)) : kNone;
  static constexpr uint32_t kSend = sizeof(T), kBack = Back ? sizeof(T) : 0;
  const T* in;
  T* out;
  void Put(Writer& w, uint32_t) const { w.Bytes(in, sizeof(T)); }
  void Take(const Reply& r, uint32_t at, Results&) const {
    if (Back) r.CopyTo(at, out, sizeof(T));
  }
  void Clear() const {}
  Piece Describe() const { return {Back ? Piece::kInOut : Piece::kIn, 0, sizeof(T), in, out, 0}; }
};

// A 16-byte value sent as it is: a DataSelector or a GUID.
template <class T, Kind K>
struct Value16 : Fixed {
  static constexpr Parts kSends = One(K, 16), kBacks = kNone;
  static constexpr uint32_t kSend = 16, kBack = 0;
  T value;
  void Put(Writer& w, uint32_t) const { w.Record(value); }
  void Take(const Reply&, uint32_t, Results&) const {}
  void Clear() const {}
  Piece Describe() const { return {Piece::kIn, 0, 16, &value, nullptr, 0}; }
};

// The caller's word goes out and the reply's word comes back into it.
struct InOutWord : Fixed {
  static constexpr Parts kSends = One(Kind::kValue, 4), kBacks = One(Kind::kValue, 4);
  static constexpr uint32_t kSend = 4, kBack = 4;
  uint32_t* value;
  void Put(Writer& w, uint32_t) const { w.Word(*value); }
  void Take(const Reply& r, uint32_t at, Results&) const {
    if (r.Has(at, 4)) *value = r.Word(at);
  }
  void Clear() const {}
  Piece Describe() const { return {Piece::kInOutWord, 0, 4, value, value, 0}; }
};

// An object result: the result-slot word goes out, a handle comes back,
// which the request's Objects make the out-parameter's pointer.
struct Result : Fixed {
  static constexpr Parts kSends = One(Kind::kResultSlot, 4), kBacks = One(Kind::kObject, 4);
  static constexpr uint32_t kSend = 4, kBack = 4;
  void** out;
  int32_t kind;
  Slot form;
  void Put(Writer& w, uint32_t resultAddress) const { w.Word(form == Slot::Address ? resultAddress : 0); }
  void Take(const Reply& r, uint32_t at, Results& got) const {
    got.object = r.Word(at);
    got.arrived = got.arrived && r.Has(at, 4);
  }
  void Clear() const {
    if (out) *out = nullptr;
  }
  Piece Describe() const { return {Piece::kResult, form == Slot::Address, 4, nullptr, out, kind}; }
};

// A value result: the slot's value 0 goes out; the reply's word reaches *out
// only when the status is not negative, else *out is 0.
struct ResultValue : Fixed {
  static constexpr Parts kSends = One(Kind::kResultSlot, 4), kBacks = One(Kind::kValue, 4);
  static constexpr uint32_t kSend = 4, kBack = 4;
  uint32_t* out;
  void Put(Writer& w, uint32_t) const { w.Word(0); }
  void Take(const Reply& r, uint32_t at, Results& got) const {
    got.value = r.Word(at);
    got.arrived = got.arrived && r.Has(at, 4);
  }
  void Clear() const {
    if (out) *out = 0;
  }
  HRESULT Deliver(HANDLE, const Results& got) const { return *out = got.value, S_OK; }
  Piece Describe() const { return {Piece::kResultValue, 0, 4, nullptr, out, 0}; }
};

// The result-slot word as a given value (the library's own requests, which
// take the result from the reply themselves).
struct SlotWord : Word {
  static constexpr Parts kSends = One(Kind::kResultSlot, 4);
};

// A reply word the request has no field for (a count, a handle, an id):
// *out gets it whatever the status, `fallback` when it did not arrive; a
// successful status without it is E_FAIL.
struct Answer : Fixed {
  static constexpr Parts kSends = kNone, kBacks = AnyWord();
  static constexpr uint32_t kSend = 0, kBack = 4;
  uint32_t* out;
  uint32_t fallback;
  void Put(Writer&, uint32_t) const {}
  void Take(const Reply& r, uint32_t at, Results& got) const {
    *out = r.Word(at, fallback);
    got.arrived = got.arrived && r.Has(at, 4);
  }
  void Clear() const {}
  Piece Describe() const { return {Piece::kAnswer, fallback, 4, nullptr, out, 0}; }
};

// A size word and that many bytes taken from up to three words and then
// zeros: the bytes of a value argument that run on into the arguments after it.
struct WordBytes : Sized<false> {
  static constexpr Parts kSends = Two(Kind::kLength, 4, Kind::kData, 0), kBacks = kNone;
  uint32_t size;
  uint32_t words[3];
  Piece Describe() const { return {Piece::kWordBytes, 0, size, words, nullptr, 0}; }
};

// A size word and that many bytes; with Back, the bytes also come back.
template <bool Back>
struct Bytes : Sized<Back> {
  static constexpr Parts kSends = Two(Kind::kLength, 4, Kind::kData, 0), kBacks = Back ? One(Kind::kData, 0) : kNone;
  uint32_t size;
  const void* in;
  void* out;
  Piece Describe() const { return {Piece::kBytes, 0, size, in, Back ? out : nullptr, 0}; }
};

// An IFF chunk as its total length word and that many bytes; Optional, a
// length word of 0 and no bytes stand for no chunk.
template <bool Optional>
struct Chunk : Sized<false> {
  static constexpr Parts kSends = {{{Kind::kLength, 4}, {Kind::kChunk, 0, false, Optional}, {}}, 2}, kBacks = kNone;
  uint64_t length;  // wider than 32 bits until it is refused
  const void* in;
  Piece Describe() const { return {Piece::kBytes, 0, length, in, nullptr, 0}; }
};

// count records without a size word: sent and overwritten from the reply
// (Send true), or only taken from the reply. A record the reply cut short
// keeps the caller's bytes whole: half a handle is no handle.
template <class T, bool Send>
struct Array : Sized<true> {
  static constexpr Parts kSends = Send ? One(Kind::kEntries, 0) : kNone, kBacks = One(Kind::kEntries, 0);
  uint64_t bytes;
  T* items;
  Piece Describe() const { return {Piece::kEntries, sizeof(T), bytes, Send ? items : nullptr, items, 0}; }
};

// Reply parts the caller reads itself (Backs: what the row has there), size
// bytes of the reply read by `read` before the status is looked at.
template <Parts Backs>
struct ReadBack : Sized<true> {
  static constexpr Parts kSends = kNone, kBacks = Backs;
  uint64_t size;
  ReplyReader read;
  void* context;
  Piece Describe() const { return {Piece::kRead, 0, size, nullptr, context, 0, read}; }
};

// A length word and N bytes offered for the reply to fill, in kept buffers:
// the request's N bytes are the zeros KeptBuffers wrote once, never written
// again; the reply's are the caller's to read once the request is back.
template <uint32_t N>
struct Offered : Fixed {
  static constexpr Parts kSends = Two(Kind::kLength, 4, Kind::kPadding, 0), kBacks = One(Kind::kNotifications, 0);
  static constexpr uint32_t kSend = 4 + N, kBack = N;
  static constexpr bool kKeptOnly = true;
  void Put(Writer& w, uint32_t) const { w.Word(N).Skip(N); }
  void Take(const Reply&, uint32_t, Results&) const {}
  void Clear() const {}
};

// Zero bytes the driver has room in; the matching reply bytes are not read.
template <uint32_t N>
struct Padding : Fixed {
  static constexpr Parts kSends = One(Kind::kPadding, N), kBacks = One(Kind::kPadding, N);
  static constexpr uint32_t kSend = N, kBack = N;
  void Put(Writer& w, uint32_t) const { w.Zeros(N); }
  void Take(const Reply&, uint32_t, Results&) const {}
  void Clear() const {}
  Piece Describe() const { return {Piece::kPadding, 0, N, nullptr, nullptr, 0}; }
};

}  // namespace field

namespace rowcheck {

using zolproto::Field;
using Kind = zolproto::FieldKind;

constexpr bool IsWord(Kind k) {
  return k == Kind::kWord || k == Kind::kValue || k == Kind::kIndex || k == Kind::kKind || k == Kind::kCount;
}

// A stub's part against the row's field: the same kind (any word for a word,
// a selector or GUID record for a 16-byte record) and, where the stub knows
// it, the same size; a chunk that may be absent only where the row allows it.
constexpr bool Meets(const field::Part& p, const Field& f) {
  if (p.anyWord) return f.size == 4 && f.ref == zolproto::kNoRef;
  bool kind = p.kind == f.kind || ((p.kind == Kind::kWord || p.kind == Kind::kValue) && IsWord(f.kind)) ||
              (p.kind == Kind::kRecord && (f.kind == Kind::kSelector || f.kind == Kind::kGuid));
  if (!kind) return false;
  if (p.optional && !(f.flags & zolproto::kOptional)) return false;
  if (p.kind == Kind::kData || p.kind == Kind::kChunk || p.kind == Kind::kEntries) return f.size == 0;
  return p.size == f.size;
}

constexpr int Count(const Field* fields, int max) {
  int n = 0;
  while (n < max && fields[n].kind != Kind::kEnd) ++n;
  return n;
}

// Whether the row's reply starts with a status: all but the remote reference
// counts and the manager's handle do.
template <uint32_t Code, uint32_t Method>
constexpr bool RepliesWithStatus() {
  const int index = zolproto::rows::RowIndexOf(Code, Method);
  return index >= 0 && zolproto::rows::kMethods[index].reply[0].kind == Kind::kStatus;
}

// The size of the row's reply when every field of it is fixed; 0 otherwise.
template <uint32_t Code, uint32_t Method>
constexpr uint32_t FixedReplySize() {
  const int index = zolproto::rows::RowIndexOf(Code, Method);
  if (index < 0) return 0;
  const zolproto::Method& row = zolproto::rows::kMethods[index];
  uint32_t size = 0;
  for (int i = 0; i < Count(row.reply, zolproto::kMaxReplyFields); ++i) {
    if (row.reply[i].ref != zolproto::kNoRef) return 0;
    size += row.reply[i].size;
  }
  return size;
}

// The size of the row's request without the fields a length word sizes.
template <uint32_t Code, uint32_t Method>
constexpr uint32_t FixedRequestSize() {
  const int index = zolproto::rows::RowIndexOf(Code, Method);
  if (index < 0) return 0;
  const zolproto::Method& row = zolproto::rows::kMethods[index];
  uint32_t size = zolproto::kHeaderSize;
  for (int i = 0; i < Count(row.request, zolproto::kMaxRequestFields); ++i)
    if (row.request[i].ref == zolproto::kNoRef) size += row.request[i].size;
  return size;
}

// The stub's fields consume the row's request fields in order and all of
// them; its reply parts follow the status (when the row has one) in order;
// what is left of the row's reply are words an automatic reply has room for
// but the stub does not read.
template <uint32_t Code, uint32_t Method, Storage S, class... Fields>
constexpr bool StubMeetsRow() {
  const int index = zolproto::rows::RowIndexOf(Code, Method);
  if (index < 0) return false;
  const zolproto::Method& row = zolproto::rows::kMethods[index];
  const int sends = Count(row.request, zolproto::kMaxRequestFields);
  const int backs = Count(row.reply, zolproto::kMaxReplyFields);
  int r = 0, b = RepliesWithStatus<Code, Method>() ? 1 : 0;
  bool ok = backs > 0;
  [[maybe_unused]] auto take = [&](const field::Parts& parts, const Field* fields, int n, int& at) {
    for (int i = 0; i < parts.count; ++i) ok = ok && at < n && Meets(parts.part[i], fields[at++]);
  };
  ((take(Fields::kSends, row.request, sends, r), take(Fields::kBacks, row.reply, backs, b)), ...);
  ok = ok && r == sends;
  for (; b < backs; ++b) ok = ok && S != Storage::Heap && row.reply[b].kind == Kind::kWord;
  return ok;
}

}  // namespace rowcheck

using rowcheck::FixedRequestSize;

// The library's own requests deal in handles only: they have no Object or
// Result fields (the layer with proxies gives its Objects, interfaces/call.h).
struct HandlesOnly {};

template <class F>
concept KeptOnly = requires {
  F::kKeptOnly;
};

// The request of one method on one object, as its fields are added; every
// addition is a new type, and Send() writes exactly those fields.
template <class Objects, uint32_t Code, uint32_t Method, Storage S, class... Fields>
class Request {
  static constexpr bool kStatus = rowcheck::RepliesWithStatus<Code, Method>();
  static constexpr uint32_t kFirstBack = kStatus ? 4 : 0;  // where the fields' reply parts start

 public:
  Request(HANDLE channel, uint32_t handle, KeptBuffers* kept = nullptr, HRESULT error = S_OK,
          std::tuple<Fields...> fields = {})
      : channel_(channel), handle_(handle), kept_(kept), error_(error), fields_(std::move(fields)) {}

  HANDLE channel() const { return channel_; }

  auto Word(uint32_t value) { return With(field::Word{{}, value}); }
  // An interface argument: the handle its proxy is registered under.
  auto Object(const void* object) { return With(field::Object{{{}, Objects::HandleOf(object)}}); }
  // A handle the caller already has, sent as an object argument.
  auto Handle(uint32_t handle) { return With(field::Object{{{}, handle}}); }
  auto Cursor(uint32_t address) { return With(field::Cursor{{{}, address}}); }
  auto Selector(const DataSelector& selector) {
    return With(field::Value16<DataSelector, zolproto::FieldKind::kSelector>{{}, selector});
  }
  auto Guid(const GUID& id) { return With(field::Value16<GUID, zolproto::FieldKind::kGuid>{{}, id}); }
  template <class T>
  auto In(const T* record) {
    return With(field::Record<T, false>{{}, record, nullptr}, record ? S_OK : E_POINTER);
  }
  template <class T>
  auto InOut(T* record) {
    return With(field::Record<T, true>{{}, record, record}, record ? S_OK : E_POINTER);
  }
  auto InOutWord(uint32_t* value) { return With(field::InOutWord{{}, value}, value ? S_OK : E_POINTER); }
  auto Bytes(uint32_t size, const void* data) {
    return With(field::Bytes<false>{{}, size, data, nullptr}, data || !size ? S_OK : E_POINTER);
  }
  auto Data(uint32_t size, void* data) {
    return With(field::Bytes<true>{{}, size, data, data}, data || !size ? S_OK : E_POINTER);
  }
  // An IFF chunk as its total length word and that many bytes; required.
  auto Chunk(const void* chunk) {
    return With(field::Chunk<false>{{}, chunk ? IffChunkLength(chunk) : 0, chunk}, chunk ? S_OK : E_POINTER);
  }
  // The same where the row lets a length of 0 stand for no chunk (null).
  auto OptionalChunk(const void* chunk) {
    return With(field::Chunk<true>{{}, chunk ? IffChunkLength(chunk) : 0, chunk});
  }
  template <class T>
  auto InOutArray(uint32_t count, T* items) {
    return With(field::Array<T, true>{{}, uint64_t(sizeof(T)) * count, items}, items || !count ? S_OK : E_POINTER);
  }
  template <class T>
  auto OutArray(uint32_t count, T* items) {
    return With(field::Array<T, false>{{}, uint64_t(sizeof(T)) * count, items}, items || !count ? S_OK : E_POINTER);
  }
  template <uint32_t N>
  auto Padding(ZeroBytes<N>) {
    if constexpr (N == 0)
      return std::move(*this);
    else
      return With(field::Padding<N>{});
  }
  // An object result (get-object rule) of the out-parameter's interface.
  template <class Interface>
  auto Result(Interface** out, Slot form = Slot::Address) {
    return With(field::Result{{}, reinterpret_cast<void**>(out), InterfaceOf<Interface>::kKind, form},
                out ? S_OK : E_POINTER);
  }
  auto ResultValue(uint32_t* out) { return With(field::ResultValue{{}, out}, out ? S_OK : E_POINTER); }
  // For the library's own requests: the result-slot word as given, a reply
  // word with no request field, and value bytes that run on into more words.
  auto SlotWord(uint32_t value) { return With(field::SlotWord{{{}, value}}); }
  auto Answer(uint32_t* out, uint32_t fallback = 0) { return With(field::Answer{{}, out, fallback}); }
  auto WordBytes(uint32_t size, uint32_t first, uint32_t second, uint32_t third) {
    return With(field::WordBytes{{}, size, {first, second, third}});
  }
  // Reply parts the caller reads itself: size bytes, read by read(context, ...).
  template <field::Parts Backs>
  auto ReadBack(uint64_t size, ReplyReader read, void* context) {
    return With(field::ReadBack<Backs>{{}, size, read, context});
  }
  // N bytes offered for the reply, in kept buffers.
  template <uint32_t N>
  auto Offered() {
    return With(field::Offered<N>{});
  }

  // The status when the driver answered, the library's failure otherwise;
  // `sent`, when given, learns the driver's own status and the reply bytes
  // delivered.
  HRESULT Send(Sent* sent = nullptr) {
    static_assert(rowcheck::StubMeetsRow<Code, Method, S, Fields...>(),
                  "this stub's fields are not those of its row in the protocol table");
    static_assert(kStatus || S == Storage::Stack, "a reply without a status is a fixed one");
    static_assert(S == Storage::Kept || !(KeptOnly<Fields> || ...), "bytes written once live in kept buffers");
    if (FAILED(error_)) return Fail(error_);
    if constexpr (S == Storage::Stack || S == Storage::Kept) {
      // Every size and offset is known here: the stub is straight-line code.
      static_assert((Fields::kFixed && ...), "a request in automatic or kept storage has fixed-size fields only");
      constexpr uint32_t kRequest = zolproto::kHeaderSize + (0 + ... + FixedSend<Fields>());
      if constexpr (S == Storage::Stack) {
        constexpr uint32_t kReply = rowcheck::FixedReplySize<Code, Method>();
        static_assert(kReply >= kFirstBack + (0 + ... + FixedBack<Fields>()), "the row's reply holds the fields'");
        alignas(16) uint8_t request[kRequest];
        alignas(16) uint8_t reply[kReply];
        if (!Write(request, kRequest)) return Fail(E_FAIL);
        return Finish(Reply(reply, Transact(channel_, request, kRequest, reply, kReply)), sent);
      } else {
        constexpr uint32_t kReply = kFirstBack + (0 + ... + FixedBack<Fields>());
        // Buffers of another size are a caller's bug: nothing is sent.
        if (!kept_ || !kept_->ok() || kept_->requestSize() != kRequest || kept_->replySize() != kReply)
          return Fail(E_OUTOFMEMORY);
        if (!Write(kept_->request(), kRequest)) return Fail(E_FAIL);
        return Finish(Reply(kept_->reply(), Transact(channel_, kept_->request(), kRequest, kept_->reply(), kReply)),
                      sent);
      }
    } else {
      return std::apply(
          [&](const Fields&... f) -> HRESULT {
            const Piece pieces[] = {f.Describe()...};
            field::Results got;
            HRESULT hr;
            if constexpr (S == Storage::Heap) {
              hr = SendPieces(channel_, Code, Method, handle_, pieces, sizeof...(Fields), nullptr, 0, &got, sent);
            } else {
              static_assert(((Fields::kFixed || !HasBack<Fields>()) && ...),
                            "a reply in automatic storage is fixed-size");
              constexpr uint32_t kReply = rowcheck::FixedReplySize<Code, Method>();
              static_assert(kReply >= kFirstBack + (0 + ... + FixedBack<Fields>()),
                            "the row's reply holds the fields'");
              uint8_t reply[kReply];
              hr = SendPieces(channel_, Code, Method, handle_, pieces, sizeof...(Fields), reply, sizeof reply, &got,
                              sent);
            }
            return FAILED(hr) ? Fail(hr) : Deliver(got, hr);
          },
          fields_);
    }
  }

 private:
  template <class, uint32_t, uint32_t, Storage, class...>
  friend class Request;

  template <class F>
  static constexpr uint32_t FixedSend() {
    if constexpr (F::kFixed)
      return F::kSend;
    else
      return 0;
  }
  template <class F>
  static constexpr uint32_t FixedBack() {
    if constexpr (F::kFixed)
      return F::kBack;
    else
      return 0;
  }
  template <class F>
  static constexpr bool HasBack() {
    if constexpr (F::kFixed)
      return F::kBack > 0;
    else
      return F::kHasBack;
  }
  template <class F>
  Request<Objects, Code, Method, S, Fields..., F> With(F f, HRESULT error = S_OK) {
    return {channel_, handle_, kept_, FAILED(error_) ? error_ : error,
            std::tuple_cat(std::move(fields_), std::tuple<F>(f))};
  }

  bool Write(uint8_t* request, uint32_t size) {
    Writer w(request, size);
    w.Word(Code).Word(Method).Word(handle_);
    const uint32_t resultAddress = AddressWord(&result_);
    std::apply([&](const Fields&... f) { (f.Put(w, resultAddress), ...); }, fields_);
    return w.Ok() && w.size() == size;  // a truncated request never goes out
  }

  HRESULT Finish(const Reply& r, Sent* sent) {
    field::Results got;
    uint32_t at = kFirstBack;
    std::apply([&](const Fields&... f) { ((f.Take(r, at, got), at += FixedBack<Fields>()), ...); }, fields_);
    const HRESULT status = kStatus ? r.Status() : S_OK;
    if (sent) *sent = {status, r.delivered(), true};
    if (FAILED(status)) return Fail(status);
    // A success without the result it announces is no success: handle 0
    // would become a proxy holding a reference the driver never gave.
    if (!got.arrived) return Fail(E_FAIL);
    return Deliver(got, status);
  }

  // An object result's answer is the pointer's; a value result keeps the status.
  HRESULT Deliver(const field::Results& got, HRESULT hr) {
    std::apply(
        [&](const Fields&... f) {
          (
              [&] {
                if constexpr (std::is_same_v<Fields, field::Result>)
                  hr = Objects::Wrap(channel_, got.object, f.kind, f.out);
                else if constexpr (std::is_same_v<Fields, field::ResultValue>)
                  *f.out = got.value;
              }(),
              ...);
        },
        fields_);
    return hr;
  }

  HRESULT Fail(HRESULT hr) {
    std::apply([](const Fields&... f) { (f.Clear(), ...); }, fields_);
    return hr;
  }

  HANDLE channel_;
  uint32_t handle_;
  KeptBuffers* kept_;
  HRESULT error_;
  uint32_t result_ = 0;  // the proxy's local result variable
  std::tuple<Fields...> fields_;
};

// A request of the library's own, to the given object on the given channel.
template <uint32_t Code, uint32_t Method, Storage S = Storage::Stack>
Request<HandlesOnly, Code, Method, S> RequestTo(HANDLE channel, uint32_t handle) {
  return {channel, handle};
}

// The same in buffers the caller keeps.
template <uint32_t Code, uint32_t Method>
Request<HandlesOnly, Code, Method, Storage::Kept> RequestTo(HANDLE channel, uint32_t handle, KeptBuffers& kept) {
  return {channel, handle, &kept};
}

}  // namespace zol
