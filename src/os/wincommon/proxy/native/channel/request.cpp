// The variable-size rows: one routine writes, sends and reads them from
// their pieces, under the rules stated in request.h.
#include "request.h"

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
    case Piece::kRead:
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
    case Piece::kRead:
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
    case Piece::kRead:
      break;
  }
}

}  // namespace

HRESULT SendPieces(HANDLE channel, uint32_t code, uint32_t method, uint32_t handle, const Piece* pieces, unsigned n,
                   uint8_t* reply, uint32_t replySize, field::Results* got, Sent* sent) {
  SizeSum request, back;
  request.Add(zolproto::kHeaderSize);
  back.Add(4);
  for (unsigned i = 0; i < n; ++i) request.Add(RequestPart(pieces[i])), back.Add(ReplyPart(pieces[i]));
  if (!request.Fits() || !back.Fits()) return E_OUTOFMEMORY;
  if (!reply) replySize = back.Get();

  HeapBlock requestBytes(request.Get());
  if (!requestBytes) return E_OUTOFMEMORY;
  HeapBlock replyBytes;
  if (!reply) {
    if (!replyBytes.Allocate(replySize)) return E_OUTOFMEMORY;
    reply = replyBytes.data();
  }

  uint32_t result = 0;  // the proxy's local result variable
  Writer w(requestBytes.data(), request.Get());
  w.Word(code).Word(method).Word(handle);
  for (unsigned i = 0; i < n; ++i) Write(w, pieces[i], AddressWord(&result));
  if (w.size() != request.Get()) return E_FAIL;  // never a short request
  const Reply r(reply, Transact(channel, w, reply, replySize));
  requestBytes.Free();

  uint32_t at = 4;  // after the status
  bool refused = false;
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
        StoreWord(p.out, r.Word(at, p.word));
        got->arrived = got->arrived && r.Has(at, 4);
        break;
      case Piece::kResult:
        got->object = r.Word(at);
        got->arrived = got->arrived && r.Has(at, 4);
        break;
      case Piece::kResultValue:
        got->value = r.Word(at);
        got->arrived = got->arrived && r.Has(at, 4);
        break;
      case Piece::kRead:
        refused = refused || !p.read(p.out, r, at);
        break;
      default:
        break;
    }
    at += size;
  }
  const HRESULT status = r.Status();
  if (sent) *sent = {status, r.delivered(), true};
  if (refused) return E_FAIL;
  if (FAILED(status)) return status;
  if (!got->arrived) return E_FAIL;
  return status;
}

}  // namespace zol
