#include "call.h"

#include "../channel/channel.h"
#include "../core/registry.h"
#include "records.h"

namespace zol {

Call& Call::Object(const void* object) { return Word(RemoteHandleOf(object)); }

Call& Call::Chunk(const void* chunk) {
  if (!chunk) return Add({Kind::Bytes, nullptr, nullptr, 0, 0}, false);
  return Sized({Kind::Bytes, chunk, nullptr, 0, 0}, IffChunkLength(chunk), true);
}

uint32_t Call::RequestPart(const Field& f) {
  switch (f.kind) {
    case Kind::Bytes:
    case Kind::Data:
      return 4 + f.size;  // size word, then the bytes
    case Kind::Out:
      return 0;
    default:
      return f.size;
  }
}

uint32_t Call::ReplyPart(const Field& f) {
  switch (f.kind) {
    case Kind::InOut:
    case Kind::Data:
    case Kind::Out:
    case Kind::Padding:
      return f.size;
    case Kind::InOutWord:
    case Kind::ResultAddress:
    case Kind::ResultZero:
    case Kind::ResultValue:
      return 4;
    default:
      return 0;
  }
}

HRESULT Call::Fail(HRESULT hr) {
  if (result_out_) *result_out_ = nullptr;
  if (value_out_) *value_out_ = 0;
  return hr;
}

void Call::Write(Writer& w) {
  w.Word(code_).Word(method_).Word(handle_);
  for (unsigned i = 0; i < count_; ++i) {
    const Field& f = fields_[i];
    switch (f.kind) {
      case Kind::Out:
        break;
      case Kind::Word:
      case Kind::InOutWord:
      case Kind::ResultZero:
      case Kind::ResultValue:
        w.Word(f.word);
        break;
      case Kind::ResultAddress:
        w.Word(AddressWord(&result_));
        break;
      case Kind::In:
      case Kind::InOut:
        w.Bytes(f.in, f.size);
        break;
      case Kind::Bytes:
      case Kind::Data:
        w.Word(f.word).Bytes(f.in, f.size);
        break;
      case Kind::Padding:
        w.Zeros(f.size);
        break;
    }
  }
}

HRESULT Call::Finish(const Reply& r) {
  delivered_ = r.delivered();
  uint32_t at = 4;  // after the status
  uint32_t value = 0;
  bool resultArrived = true;
  for (unsigned i = 0; i < count_; ++i) {
    const Field& f = fields_[i];
    switch (f.kind) {
      case Kind::InOut:
      case Kind::Data:
      case Kind::Out:
        r.CopyTo(at, f.out, f.size);
        break;
      case Kind::InOutWord:
        if (r.Has(at, 4)) *static_cast<uint32_t*>(f.out) = r.Word(at);
        break;
      case Kind::ResultAddress:
      case Kind::ResultZero:
        result_ = r.Word(at);
        resultArrived = r.Has(at, 4);
        break;
      case Kind::ResultValue:
        value = r.Word(at);
        resultArrived = r.Has(at, 4);
        break;
      default:
        break;
    }
    at += ReplyPart(f);
  }
  HRESULT status = status_ = r.Status();
  if (FAILED(status)) return Fail(status);
  // A success without the result it announces is no success: handle 0
  // would become a proxy holding a reference the driver never gave.
  if (!resultArrived) return Fail(E_FAIL);
  if (value_out_) *value_out_ = value;
  if (result_out_) return GetProxy(result_, *result_iid_, result_out_);
  return status;
}

HRESULT Call::Send() {
  if (too_many_) return Fail(E_FAIL);
  if (null_argument_) return Fail(E_POINTER);
  if (oversize_) return Fail(E_OUTOFMEMORY);

  SizeSum request, reply;
  request.Add(12);
  reply.Add(4);
  for (unsigned i = 0; i < count_; ++i) {
    request.Add(RequestPart(fields_[i]));
    reply.Add(ReplyPart(fields_[i]));
  }
  if (storage_ != Storage::Heap && reply.Get() < 8) reply = SizeSum().Add(8);  // status and value
  if (!request.Fits() || !reply.Fits()) return Fail(E_OUTOFMEMORY);
  const uint32_t requestSize = request.Get(), replySize = reply.Get();

  switch (storage_) {
    case Storage::Stack: {
      if (requestSize > kMaxStackRequest || replySize > kMaxStackReply) return Fail(E_FAIL);
      uint8_t requestBytes[kMaxStackRequest], replyBytes[kMaxStackReply];
      Writer w(requestBytes, requestSize);
      Write(w);
      return Finish(Reply(replyBytes, Transact(channel_, requestBytes, w.size(), replyBytes, replySize)));
    }
    case Storage::Heap: {
      HeapPair buffers(requestSize, replySize);
      if (!buffers.Ok()) return Fail(E_OUTOFMEMORY);
      Writer w(buffers.request().data(), requestSize);
      Write(w);
      uint8_t* replyBytes = buffers.reply().data();
      return Finish(Reply(replyBytes, Transact(channel_, buffers.request().data(), w.size(), replyBytes, replySize)));
    }
    case Storage::HeapRequest: {
      if (replySize > kMaxStackReply) return Fail(E_FAIL);
      HeapBlock requestBytes(requestSize);
      if (!requestBytes) return Fail(E_OUTOFMEMORY);
      uint8_t replyBytes[kMaxStackReply];
      Writer w(requestBytes.data(), requestSize);
      Write(w);
      return Finish(Reply(replyBytes, Transact(channel_, requestBytes.data(), w.size(), replyBytes, replySize)));
    }
  }
  return Fail(E_FAIL);
}

}  // namespace zol
