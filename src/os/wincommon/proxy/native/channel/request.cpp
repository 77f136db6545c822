// The variable-size rows: one routine writes, sends and reads them from
// their pieces, under the rules stated in call.h.
#include "call.h"

namespace zol {

namespace {

uint64_t RequestPart(const Piece& p) {
  switch (p.op) {
    case Piece::kBytes:
    case Piece::kWordBytes:
      return 4 + p.size;  // size word, then the bytes
    case Piece::kEntries:
      return p.in ? p.size : 0;
    case Piece::kAnswer:
      return 0;
    default:
      return p.size;
  }
}

uint64_t ReplyPart(const Piece& p) {
  switch (p.op) {
    case Piece::kInOut:
    case Piece::kEntries:
    case Piece::kPadding:
    case Piece::kInOutWord:
    case Piece::kResult:
    case Piece::kResultValue:
    case Piece::kAnswer:
      return p.size;
    case Piece::kBytes:
      return p.out ? p.size : 0;
    default:
      return 0;
  }
}

void Write(Writer& w, const Piece& p, uint32_t resultAddress) {
  const uint32_t size = static_cast<uint32_t>(p.size);
  switch (p.op) {
    case Piece::kWord:
      w.Word(p.word);
      break;
    case Piece::kIn:
    case Piece::kInOut:
      w.Bytes(p.in, size);
      break;
    case Piece::kInOutWord:
      w.Word(LoadWord(p.in));
      break;
    case Piece::kBytes:
      w.Word(size).Bytes(p.in, size);
      break;
    case Piece::kWordBytes: {
      const uint32_t own = size < 12 ? size : 12;
      w.Word(size).Bytes(p.in, own).Zeros(size - own);
      break;
    }
    case Piece::kEntries:
      if (p.in) w.Bytes(p.in, size);
      break;
    case Piece::kPadding:
      w.Zeros(size);
      break;
    case Piece::kResult:
      w.Word(p.word ? resultAddress : 0);
      break;
    case Piece::kResultValue:
      w.Word(0);
      break;
    case Piece::kAnswer:
      break;
  }
}

void Clear(const Piece* pieces, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    const Piece& p = pieces[i];
    if (!p.out) continue;
    if (p.op == Piece::kResult) *static_cast<void**>(p.out) = nullptr;
    if (p.op == Piece::kResultValue) StoreWord(p.out, 0);
  }
}

HRESULT Fail(const Piece* pieces, unsigned n, HRESULT hr) {
  Clear(pieces, n);
  return hr;
}

}  // namespace

HRESULT SendPieces(HANDLE channel, uint32_t code, uint32_t method, uint32_t handle, const Piece* pieces, unsigned n,
                   uint8_t* reply, uint32_t replySize, Sent* sent) {
  SizeSum request, back;
  request.Add(12);
  back.Add(4);
  for (unsigned i = 0; i < n; ++i) request.Add(RequestPart(pieces[i])), back.Add(ReplyPart(pieces[i]));
  if (!request.Fits() || !back.Fits()) return Fail(pieces, n, E_OUTOFMEMORY);
  if (!reply) replySize = back.Get();

  HeapBlock requestBytes(request.Get());
  if (!requestBytes) return Fail(pieces, n, E_OUTOFMEMORY);
  HeapBlock replyBytes;
  if (!reply) {
    if (!replyBytes.Allocate(replySize)) return Fail(pieces, n, E_OUTOFMEMORY);
    reply = replyBytes.data();
  }

  uint32_t result = 0;  // the proxy's local result variable
  Writer w(requestBytes.data(), request.Get());
  w.Word(code).Word(method).Word(handle);
  for (unsigned i = 0; i < n; ++i) Write(w, pieces[i], AddressWord(&result));
  if (w.size() != request.Get()) return Fail(pieces, n, E_FAIL);  // never a short request
  const Reply r(reply, Transact(channel, w, reply, replySize));
  requestBytes.Free();

  uint32_t at = 4;  // after the status
  bool arrived = true;
  uint32_t object = 0, value = 0;
  for (unsigned i = 0; i < n; ++i) {
    const Piece& p = pieces[i];
    const uint32_t size = static_cast<uint32_t>(ReplyPart(p));
    switch (p.op) {
      case Piece::kInOut:
      case Piece::kBytes:
        if (size) r.CopyTo(at, p.out, size);
        break;
      case Piece::kEntries: {
        const uint32_t there = r.delivered() > at ? r.delivered() - at : 0;
        const uint32_t whole = (there < size ? there : size) / p.word * p.word;
        if (whole) r.CopyTo(at, p.out, whole);
        break;
      }
      case Piece::kInOutWord:
        if (r.Has(at, 4)) StoreWord(p.out, r.Word(at));
        break;
      case Piece::kAnswer:
        StoreWord(p.out, r.Word(at));
        arrived = arrived && r.Has(at, 4);
        break;
      case Piece::kResult:
        object = r.Word(at);
        arrived = arrived && r.Has(at, 4);
        break;
      case Piece::kResultValue:
        value = r.Word(at);
        arrived = arrived && r.Has(at, 4);
        break;
      default:
        break;
    }
    at += size;
  }
  const HRESULT status = r.Status();
  if (sent) *sent = {status, r.delivered(), true};
  if (FAILED(status)) return Fail(pieces, n, status);
  if (!arrived) return Fail(pieces, n, E_FAIL);
  HRESULT hr = status;
  for (unsigned i = 0; i < n; ++i) {
    const Piece& p = pieces[i];
    if (p.op == Piece::kResultValue) StoreWord(p.out, value);
    if (p.op == Piece::kResult) hr = WrapHandle(channel, object, p.kind, static_cast<void**>(p.out));
  }
  return hr;
}

}  // namespace zol
