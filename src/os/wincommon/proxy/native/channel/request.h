// One operation of an interface proxy, written down as its table row: the
// request fields in wire order, each saying what it sends and what of the
// reply comes back to the caller. Send() sizes, allocates, writes, transacts
// and copies back, so a stub is its row and nothing else:
//
//   // slot 13  GetPortA(index, port)  method 10: u32 index, result-slot word
//   return Row<10>(this).Word(index).Result(port).Send();
//
// The field sequence is a type, so a fixed-size request compiles to the
// stores of its words, one DeviceIoControl and the loads of its reply, with
// every size and offset known. When a stub compiles it is checked against
// its row of the protocol table the driver validates requests with
// (protocol/rows.h): a stub that sends other fields than its row fails to
// build.
//
// The reply holds the status, then each field's part in the same order.
// Shared rules, kept here once:
// - copy-backs (InOut, InOutWord, Data, the arrays) happen whatever the status, and only
//   from bytes the driver delivered (see Reply);
// - Result follows the get-object rule: a negative status gives a null
//   out-parameter and the status; otherwise GetProxy's result, and a handle
//   that cannot become a proxy has its reference given back (WrapHandle);
// - a result (Result, ResultValue) whose word did not arrive makes a
//   successful status E_FAIL, with the out-parameter null or 0;
// - a pointer the row must read or write through that is null answers
//   E_POINTER, and a length that does not fit 32 bits E_OUTOFMEMORY, with
//   nothing sent and interface out-parameters null;
// - heap rows take their buffers from the private heap (E_OUTOFMEMORY and
//   nothing sent when they cannot be had), stack rows use automatic storage.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include "../channel/channel.h"
#include "../channel/wire.h"
#include "../core/interface_kind.h"
#include "../core/registry.h"
#include "../include/zolproxy.h"
#include "../platform.h"
#include "records.h"

// The Windows headers define `interface` as a keyword of their own; the
// protocol table, shared with the driver, uses it as a plain name.
#pragma push_macro("interface")
#undef interface
#include "protocol/rows.h"
#pragma pop_macro("interface")

namespace zol {

enum class Storage {
  Stack,        // request and reply in automatic storage; every field fixed-size
  Heap,         // both from the private heap; the reply is exactly what the fields give back
  HeapRequest,  // request from the private heap, reply in automatic storage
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

// What a stub needs to know of its interface: the kind of the proxies of it
// it hands out, and so the code its requests carry.
template <class Interface>
struct InterfaceOf;
#define ZOL_STUB_INTERFACE(I, kind)                                                            \
  template <>                                                                                  \
  struct InterfaceOf<I> {                                                                      \
    static constexpr int32_t kKind = kind;                                                     \
    static constexpr uint32_t kCode = CodeOfKind(kind);                                        \
    static_assert(kCode != 0xFFFFFFFF, "a proxy interface the protocol table does not serve"); \
  }
ZOL_STUB_INTERFACE(IPluginManager, kKindPluginManager);
ZOL_STUB_INTERFACE(IPluginManager2, kKindPluginManager2);
ZOL_STUB_INTERFACE(IPluginEngine, kKindPluginEngine);
ZOL_STUB_INTERFACE(IPlugin, kKindPlugin);
ZOL_STUB_INTERFACE(IPlugin2, kKindPlugin2);
ZOL_STUB_INTERFACE(IPluginPort, kKindPluginPort);
ZOL_STUB_INTERFACE(IPluginPort2, kKindPluginPort2);
ZOL_STUB_INTERFACE(IPluginContainer, kKindPluginContainer);
ZOL_STUB_INTERFACE(IPluginContainer2, kKindPluginContainer2);
ZOL_STUB_INTERFACE(IPluginParameterSet, kKindPluginParameterSet);
#undef ZOL_STUB_INTERFACE

// A count of zero bytes the driver has room in (a type, so that the row
// check sees it).
template <uint32_t N>
struct ZeroBytes {};
template <uint32_t N>
inline constexpr ZeroBytes<N> kZeros{};

// What a sent request met: the driver's status (E_FAIL when nothing was
// delivered, or nothing sent) and the reply bytes it delivered.
struct Sent {
  HRESULT status = E_FAIL;
  uint32_t delivered = 0;
  bool transacted = false;  // the request went to the driver
};

// A field of a variable-size request as data: heap rows are written and
// read by one routine out of line (call.cpp) instead of code per stub; they
// are rare, and a heap allocation costs more than the walk.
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
    kResult,       // result-slot word; back: a handle for GetProxy
    kResultValue,  // result-slot word 0; back: the value
    kAnswer,       // back only: a word into out
  };
  Op op;
  uint32_t word;
  uint64_t size;
  const void* in;
  void* out;
  int32_t kind;  // kResult: the interface kind of the proxy
};

// Writes, sends and reads a request of pieces whose buffers come from the
// private heap (the reply too when `reply` is null, else it is that automatic
// buffer). The same rules as the fixed rows.
HRESULT SendPieces(HANDLE channel, uint32_t code, uint32_t method, uint32_t handle, const Piece* pieces, unsigned n,
                   uint8_t* reply, uint32_t replySize, Sent* sent);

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
  bool anyWord = false;  // any 4-byte field of the row
};
struct Parts {
  Part part[2];
  int count;
};
inline constexpr Parts kNone{{}, 0};
constexpr Parts One(Kind k, uint32_t size) { return {{{k, size}, {}}, 1}; }
constexpr Parts Two(Kind a, uint32_t as, Kind b, uint32_t bs) { return {{{a, as}, {b, bs}}, 2}; }
constexpr Parts AnyWord() { return {{{Kind::kWord, 4, true}, {}}, 1}; }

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

// An interface argument: RH(object), 0 for null and foreign pointers.
struct Object : Word {
  static constexpr Parts kSends = One(Kind::kHandle, 4);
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

// An object result: the result-slot word goes out, a handle comes back.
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
  HRESULT Deliver(HANDLE channel, const Results& got) const { return WrapHandle(channel, got.object, kind, out); }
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
// *out gets it whatever the status, 0 when it did not arrive; a successful
// status without it is E_FAIL.
struct Answer : Fixed {
  static constexpr Parts kSends = kNone, kBacks = AnyWord();
  static constexpr uint32_t kSend = 0, kBack = 4;
  uint32_t* out;
  void Put(Writer&, uint32_t) const {}
  void Take(const Reply& r, uint32_t at, Results& got) const {
    *out = r.Word(at);
    got.arrived = got.arrived && r.Has(at, 4);
  }
  void Clear() const {}
  Piece Describe() const { return {Piece::kAnswer, 0, 4, nullptr, out, 0}; }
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

// An IFF chunk as its total length word and that many bytes.
struct Chunk : Sized<false> {
  static constexpr Parts kSends = Two(Kind::kLength, 4, Kind::kChunk, 0), kBacks = kNone;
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
// it, the same size.
constexpr bool Meets(const field::Part& p, const Field& f) {
  if (p.anyWord) return f.size == 4 && f.ref == zolproto::kNoRef;
  bool kind = p.kind == f.kind || ((p.kind == Kind::kWord || p.kind == Kind::kValue) && IsWord(f.kind)) ||
              (p.kind == Kind::kRecord && (f.kind == Kind::kSelector || f.kind == Kind::kGuid));
  if (!kind) return false;
  if (p.kind == Kind::kData || p.kind == Kind::kChunk || p.kind == Kind::kEntries) return f.size == 0;
  return p.size == f.size;
}

constexpr int Count(const Field* fields, int max) {
  int n = 0;
  while (n < max && fields[n].kind != Kind::kEnd) ++n;
  return n;
}

// The stub's fields consume the row's request fields in order and all of
// them; its reply parts follow the status in order; what is left of the row's
// reply are words an automatic reply has room for but the stub does not read.
template <uint32_t Code, uint32_t Method, Storage S, class... Fields>
constexpr bool StubMeetsRow() {
  const int index = zolproto::rows::RowIndexOf(Code, Method);
  if (index < 0) return false;
  const zolproto::Method& row = zolproto::rows::kMethods[index];
  const int sends = Count(row.request, zolproto::kMaxRequestFields);
  const int backs = Count(row.reply, zolproto::kMaxReplyFields);
  int r = 0, b = 1;
  bool ok = backs > 0 && row.reply[0].kind == Kind::kStatus;
  [[maybe_unused]] auto take = [&](const field::Parts& parts, const Field* fields, int n, int& at) {
    for (int i = 0; i < parts.count; ++i) ok = ok && at < n && Meets(parts.part[i], fields[at++]);
  };
  ((take(Fields::kSends, row.request, sends, r), take(Fields::kBacks, row.reply, backs, b)), ...);
  ok = ok && r == sends;
  for (; b < backs; ++b) ok = ok && S != Storage::Heap && row.reply[b].kind == Kind::kWord;
  return ok;
}

}  // namespace rowcheck

// The request of one method on one object, as its fields are added; every
// addition is a new type, and Send() writes exactly those fields.
template <uint32_t Code, uint32_t Method, Storage S, class... Fields>
class Request {
 public:
  Request(HANDLE channel, uint32_t handle, HRESULT error = S_OK, std::tuple<Fields...> fields = {})
      : channel_(channel), handle_(handle), error_(error), fields_(std::move(fields)) {}

  auto Word(uint32_t value) { return With(field::Word{{}, value}); }
  auto Object(const void* object) { return With(field::Object{{{}, RemoteHandleOf(object)}}); }
  // A handle the caller already has, sent as an object argument.
  auto Handle(uint32_t handle) { return With(field::Object{{{}, handle}}); }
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
    return With(field::Chunk{{}, chunk ? IffChunkLength(chunk) : 0, chunk}, chunk ? S_OK : E_POINTER);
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
  auto Answer(uint32_t* out) { return With(field::Answer{{}, out}); }
  auto WordBytes(uint32_t size, uint32_t first, uint32_t second, uint32_t third) {
    return With(field::WordBytes{{}, size, {first, second, third}});
  }

  // The status when the driver answered, the library's failure otherwise;
  // `sent`, when given, learns the driver's own status and the reply bytes
  // delivered.
  HRESULT Send(Sent* sent = nullptr) {
    static_assert(rowcheck::StubMeetsRow<Code, Method, S, Fields...>(),
                  "this stub's fields are not those of its row in the protocol table");
    if (FAILED(error_)) return Fail(error_);
    if constexpr (S == Storage::Stack) {
      // Every size and offset is known here: the stub is straight-line code.
      static_assert((Fields::kFixed && ...), "a request in automatic storage has fixed-size fields only");
      constexpr uint32_t kRequest = 12 + (0 + ... + FixedSend<Fields>());
      constexpr uint32_t kGiven = 4 + (0 + ... + FixedBack<Fields>());
      constexpr uint32_t kReply = kGiven < 8 ? 8 : kGiven;  // room for status and value
      alignas(16) uint8_t request[kRequest];
      alignas(16) uint8_t reply[kReply];
      if (!Write(request, kRequest)) return Fail(E_FAIL);
      return Finish(Reply(reply, Transact(channel_, request, kRequest, reply, kReply)), sent);
    } else {
      return std::apply(
          [&](const Fields&... f) -> HRESULT {
            const Piece pieces[] = {f.Describe()...};
            if constexpr (S == Storage::Heap) {
              return SendPieces(channel_, Code, Method, handle_, pieces, sizeof...(Fields), nullptr, 0, sent);
            } else {
              static_assert(((Fields::kFixed || !HasBack<Fields>()) && ...),
                            "a reply in automatic storage is fixed-size");
              constexpr uint32_t kGiven = 4 + (0 + ... + FixedBack<Fields>());
              uint8_t reply[kGiven < 8 ? 8 : kGiven];
              return SendPieces(channel_, Code, Method, handle_, pieces, sizeof...(Fields), reply, sizeof reply, sent);
            }
          },
          fields_);
    }
  }

 private:
  template <uint32_t, uint32_t, Storage, class...>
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
  Request<Code, Method, S, Fields..., F> With(F f, HRESULT error = S_OK) {
    return {channel_, handle_, FAILED(error_) ? error_ : error, std::tuple_cat(std::move(fields_), std::tuple<F>(f))};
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
    uint32_t at = 4;  // after the status
    std::apply([&](const Fields&... f) { ((f.Take(r, at, got), at += FixedBack<Fields>()), ...); }, fields_);
    const HRESULT status = r.Status();
    if (sent) *sent = {status, r.delivered(), true};
    if (FAILED(status)) return Fail(status);
    // A success without the result it announces is no success: handle 0
    // would become a proxy holding a reference the driver never gave.
    if (!got.arrived) return Fail(E_FAIL);
    HRESULT hr = status;
    std::apply([&](const Fields&... f) { (Deliver(f, channel_, got, hr), ...); }, fields_);
    return hr;
  }

  // An object result's answer is GetProxy's; a value result keeps the status.
  template <class F>
  static void Deliver(const F& f, HANDLE channel, const field::Results& got, HRESULT& hr) {
    if constexpr (std::is_same_v<F, field::Result>)
      hr = f.Deliver(channel, got);
    else if constexpr (std::is_same_v<F, field::ResultValue>)
      f.Deliver(channel, got);
  }

  HRESULT Fail(HRESULT hr) {
    std::apply([](const Fields&... f) { (f.Clear(), ...); }, fields_);
    return hr;
  }

  HANDLE channel_;
  uint32_t handle_;
  HRESULT error_;
  uint32_t result_ = 0;  // the proxy's local result variable
  std::tuple<Fields...> fields_;
};

// The request of one method of a proxy's own interface on its object.
template <uint32_t Method, Storage S = Storage::Stack, class P>
Request<InterfaceOf<typename P::InterfaceType>::kCode, Method, S> Row(const P* proxy) {
  return {proxy->channel(), proxy->handle()};
}

// A request of the library's own, to the given object on the given channel.
template <uint32_t Code, uint32_t Method, Storage S = Storage::Stack>
Request<Code, Method, S> RequestTo(HANDLE channel, uint32_t handle) {
  return {channel, handle};
}

// The answer of a slot an interface keeps but does not serve.
inline HRESULT NotServed() { return E_FAIL; }

}  // namespace zol
