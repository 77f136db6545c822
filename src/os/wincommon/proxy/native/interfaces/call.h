// One operation of an interface proxy, written down as its table row: the
// request fields in wire order, each saying what it sends and what of the
// reply comes back to the caller. Send() sizes, allocates, writes, transacts
// and copies back, so a stub is its row and nothing else:
//
//   // slot 13  GetPortA(index, port)  method 10: u32 index, result-slot word
//   return Row(10).Word(index).Result(port).Send();
//
// The reply holds the status, then each field's part in the same order.
// Shared rules, kept here once:
// - copy-backs (InOut, InOutWord, Data, the arrays) happen whatever the status, and only
//   from bytes the driver delivered (see Reply);
// - Result follows the get-object rule: a negative status gives a null
//   out-parameter and the status; otherwise GetProxy's result;
// - a result (Result, ResultValue) whose word did not arrive makes a
//   successful status E_FAIL, with the out-parameter null or 0;
// - a pointer the row must read or write through that is null answers
//   E_POINTER, and a length that does not fit 32 bits E_OUTOFMEMORY, with
//   nothing sent and interface out-parameters null;
// - heap rows take their buffers from the private heap (E_OUTOFMEMORY and
//   nothing sent when they cannot be had), stack rows use automatic storage.
#pragma once

#include "../channel/wire.h"
#include "../include/zolproxy.h"
#include "../platform.h"

namespace zol {

enum class Storage {
  Stack,        // request and reply in automatic storage
  Heap,         // both from the private heap; the reply is exactly what the fields give back
  HeapRequest,  // request from the private heap, reply in automatic storage
};

// The result-slot word: the address of the proxy's local result variable, or
// that variable's value (0).
enum class Slot { Address, Zero };

template <class Interface>
const IID& IidOf();
template <> inline const IID& IidOf<IPluginManager>() { return IID_IPluginManager; }
template <> inline const IID& IidOf<IPluginManager2>() { return IID_IPluginManager2; }
template <> inline const IID& IidOf<IPluginEngine>() { return IID_IPluginEngine; }
template <> inline const IID& IidOf<IPlugin>() { return IID_IPlugin; }
template <> inline const IID& IidOf<IPlugin2>() { return IID_IPlugin2; }
template <> inline const IID& IidOf<IPluginPort>() { return IID_IPluginPort; }
template <> inline const IID& IidOf<IPluginPort2>() { return IID_IPluginPort2; }
template <> inline const IID& IidOf<IPluginContainer>() { return IID_IPluginContainer; }
template <> inline const IID& IidOf<IPluginContainer2>() { return IID_IPluginContainer2; }
template <> inline const IID& IidOf<IPluginParameterSet>() { return IID_IPluginParameterSet; }

class Call {
 public:
  Call(HANDLE channel, uint32_t code, uint32_t method, uint32_t handle, Storage storage = Storage::Stack)
      : channel_(channel), code_(code), method_(method), handle_(handle), storage_(storage) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  Call& Word(uint32_t value) { return Add({Kind::Word, nullptr, nullptr, 4, value}); }
  // An interface argument travels as RH(object): 0 for null or foreign pointers.
  Call& Object(const void* object);
  Call& Selector(const DataSelector& selector) { return Add({Kind::In, &selector, nullptr, 16, 0}); }
  Call& Guid(const GUID& id) { return Add({Kind::In, &id, nullptr, 16, 0}); }

  // A record sent whole; In sends only, InOut is overwritten from the reply.
  template <class T>
  Call& In(const T* record) {
    return Add({Kind::In, record, nullptr, sizeof(T), 0}, record != nullptr);
  }
  template <class T>
  Call& InOut(T* record) {
    return Add({Kind::InOut, record, record, sizeof(T), 0}, record != nullptr);
  }
  // The caller's value goes out and the reply's word comes back into it.
  Call& InOutWord(uint32_t* value) {
    return Add({Kind::InOutWord, value, value, 4, value ? *value : 0}, value != nullptr);
  }

  // A size word and that many bytes; Data also copies size bytes back.
  Call& Bytes(uint32_t size, const void* data) {
    return Add({Kind::Bytes, data, nullptr, size, size}, data != nullptr || size == 0);
  }
  Call& Data(uint32_t size, void* data) {
    return Add({Kind::Data, data, data, size, size}, data != nullptr || size == 0);
  }
  // count records without a size word: sent and overwritten from the reply
  // (InOutArray), or only taken from the reply (OutArray).
  template <class T>
  Call& InOutArray(uint32_t count, T* items) {
    return Sized({Kind::InOut, items, items, 0, 0}, uint64_t(sizeof(T)) * count, items != nullptr || count == 0);
  }
  template <class T>
  Call& OutArray(uint32_t count, T* items) {
    return Sized({Kind::Out, nullptr, items, 0, 0}, uint64_t(sizeof(T)) * count, items != nullptr || count == 0);
  }
  // An IFF chunk as its total length word and that many bytes; required.
  Call& Chunk(const void* chunk);
  // Zero bytes the driver has room in; the matching reply bytes are not read.
  Call& Padding(uint32_t n) { return Add({Kind::Padding, nullptr, nullptr, n, 0}); }

  // An object result (get-object rule) of the out-parameter's interface.
  template <class Interface>
  Call& Result(Interface** out, Slot form = Slot::Address) {
    result_iid_ = &IidOf<Interface>();
    result_out_ = reinterpret_cast<void**>(out);
    return Add({form == Slot::Address ? Kind::ResultAddress : Kind::ResultZero, nullptr, nullptr, 4, 0},
               out != nullptr);
  }
  // A value result: the slot's value 0 goes out; the reply's word reaches
  // *out only when the status is not negative, else *out is 0.
  Call& ResultValue(uint32_t* out) {
    value_out_ = out;
    return Add({Kind::ResultValue, nullptr, out, 4, 0}, out != nullptr);
  }

  HRESULT Send();

  // After Send: the driver's status (E_FAIL when nothing was delivered).
  HRESULT status() const { return status_; }
  // After Send: the reply bytes the driver delivered (0 when nothing was sent).
  uint32_t delivered() const { return delivered_; }

 private:
  enum class Kind { Word, In, InOut, InOutWord, Bytes, Data, Out, Padding, ResultAddress, ResultZero, ResultValue };
  struct Field {
    Kind kind;
    const void* in;
    void* out;
    uint32_t size;  // bytes of the field's data (4 for words)
    uint32_t word;  // the word sent, or the size word of Bytes/Data
  };
  static constexpr unsigned kMaxFields = 10;
  static constexpr uint32_t kMaxStackRequest = 2560;
  static constexpr uint32_t kMaxStackReply = 2560;

  Call& Add(const Field& f, bool valid = true) {
    if (!valid) null_argument_ = true;
    if (count_ < kMaxFields)
      fields_[count_++] = f;
    else
      too_many_ = true;
    return *this;
  }
  // A field whose length is computed: one beyond 32 bits is refused with
  // E_OUTOFMEMORY, nothing sent.
  Call& Sized(Field f, uint64_t size, bool valid) {
    if (size > 0xFFFFFFFFull) oversize_ = true, size = 0;
    f.size = f.word = static_cast<uint32_t>(size);
    return Add(f, valid);
  }
  static uint32_t RequestPart(const Field& f);
  static uint32_t ReplyPart(const Field& f);
  HRESULT Fail(HRESULT hr);
  void Write(Writer& w);
  HRESULT Finish(const Reply& r);

  HANDLE channel_;
  uint32_t code_, method_, handle_;
  Storage storage_;
  Field fields_[kMaxFields];
  unsigned count_ = 0;
  bool null_argument_ = false;
  bool too_many_ = false;
  bool oversize_ = false;
  uint32_t delivered_ = 0;
  uint32_t result_ = 0;  // the proxy's local result variable
  HRESULT status_ = E_FAIL;
  const IID* result_iid_ = nullptr;
  void** result_out_ = nullptr;
  uint32_t* value_out_ = nullptr;
};

// The answer of a slot an interface keeps but does not serve.
inline HRESULT NotServed() { return E_FAIL; }

}  // namespace zol
