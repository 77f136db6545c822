/*
 * Lays a concrete request over its table row: where each field sits, how
 * long the variable parts are, and how large the reply must be. All size
 * arithmetic is 64-bit and bounded by kMaxTransfer, so a length word near
 * 2^32 is refused instead of wrapping; nothing is read past inSize.
 */
#include "protocol.h"

namespace zolproto {

namespace {

// Kinds that take four bytes whatever the row's `size` or `ref` says. ParseRequest also uses this
// test to decide which fields are loaded into `words`, so a new length or count kind must be
// listed here or later references to it read 0.
bool IsWordKind(FieldKind kind) {
  switch (kind) {
    case FieldKind::kWord:
    case FieldKind::kValue:
    case FieldKind::kIndex:
    case FieldKind::kHandle:
    case FieldKind::kResultSlot:
    case FieldKind::kKind:
    case FieldKind::kLength:
    case FieldKind::kCount:
    case FieldKind::kCursor:
    case FieldKind::kStatus:
    case FieldKind::kObject:
    case FieldKind::kRefCount:
      return true;
    default:
      return false;
  }
}

// Size of a field given the words read so far; the caller bounds the result.
uint64_t SizeOf(const Field& f, const uint32_t* words) {
  if (IsWordKind(f.kind)) return 4;
  // A fixed field: its size comes straight from the row.
  if (f.ref == kNoRef) return f.size;
  uint64_t n = words[f.ref];
  // A count of 3 gives 24 bytes, a length of 3 gives 3. The product is taken in 64 bits, so even
  // the largest count word cannot wrap it.
  return f.kind == FieldKind::kEntries ? n * kEntrySize : n;
}

}  // namespace

const char* ReasonName(Reason reason) {
  switch (reason) {
    case Reason::kOk:
      return "ok";
    case Reason::kBadControlCode:
      return "unknown control code";
    case Reason::kShortHeader:
      return "shorter than the request header";
    case Reason::kUnknownInterface:
      return "unknown InterfaceCode";
    case Reason::kUnknownMethod:
      return "unknown MethodIndex for this interface";
    case Reason::kSizeMismatch:
      return "request size differs from its layout";
    case Reason::kLengthTooLarge:
      return "length or count word too large";
    case Reason::kBadChunk:
      return "IFF chunk length disagrees with its length word";
    case Reason::kBadReplySize:
      return "reply buffer size differs from the layout";
    case Reason::kBadHeaderHandle:
      return "header RemoteHandle names no such object";
    case Reason::kWrongInterface:
      return "object does not serve that interface";
    case Reason::kBadHandleArgument:
      return "handle argument names no such object";
    case Reason::kBadKind:
      return "InterfaceKind word not served by the object";
    case Reason::kOutOfMemory:
      return "driver out of memory";
    case Reason::kRemoved:
      return "device removed";
  }
  // Reached only for a value outside the enum; with no default case above, compilers can warn when
  // a new Reason is not named.
  return "?";
}

// Judges only sizes and structure, not whether a handle or index names anything. Use `layout` as
// complete only on kOk: after a refusal it may already hold the interface, the method and some
// field views, while replySize is still 0.
Reason ParseRequest(const void* in, uint32_t inSize, Layout* layout) {
  *layout = Layout{};
  if (!in || inSize < kHeaderSize) return Reason::kShortHeader;
  const Interface* interface = FindInterface(Load32(in, 0));
  if (!interface) return Reason::kUnknownInterface;
  const Method* method = FindMethod(interface, Load32(in, 4));
  if (!method) return Reason::kUnknownMethod;
  layout->interface = interface;
  layout->method = method;

  // Indexed by field position, as `ref` is; positions of fields that are not words stay 0.
  uint32_t words[kMaxRequestFields] = {};
  uint64_t offset = kHeaderSize;
  int n = 0;
  // A row that fills all ten slots, such as ListPluginsWithEntries, has no kEnd, so the index
  // bound must be tested first.
  for (; n < kMaxRequestFields && method->request[n].kind != FieldKind::kEnd; ++n) {
    const Field& f = method->request[n];
    uint64_t size = SizeOf(f, words);
    if (size > kMaxTransfer || offset + size > kMaxTransfer) return Reason::kLengthTooLarge;
    // Must come before the loads below, which rely on the whole field lying inside the input.
    if (offset + size > inSize) return Reason::kSizeMismatch;
    if (size == 4 && IsWordKind(f.kind)) {
      words[n] = Load32(in, uint32_t(offset));
      // Refuse the word itself, so no later product can reach 2^32.
      if (f.kind == FieldKind::kLength && words[n] > kMaxTransfer) return Reason::kLengthTooLarge;
      // Counts are bounded in records, since each one stands for kEntrySize bytes.
      if (f.kind == FieldKind::kCount && words[n] > kMaxTransfer / kEntrySize) return Reason::kLengthTooLarge;
    }
    if (f.kind == FieldKind::kChunk) {
      if (size == 0) {
        if (!(f.flags & kOptional)) return Reason::kBadChunk;
      } else {
        if (size < 8) return Reason::kBadChunk;
        uint64_t data = LoadBig32(in, uint32_t(offset) + 4);
        // With 5 data bytes the chunk must be 8 + 5 + 1 = 14 bytes long, with 6 it is also 14 but
        // without a pad byte.
        if (data + 8 + (data & 1) != size) return Reason::kBadChunk;
      }
    }
    layout->request[n] = FieldView{&f, uint32_t(offset), uint32_t(size)};
    offset += size;
  }
  layout->requestCount = n;
  // The loop has refused a request that is too short; this refuses bytes left over after the last
  // field.
  if (offset != inSize) return Reason::kSizeMismatch;

  uint64_t replyOffset = 0;
  int r = 0;
  for (; r < kMaxReplyFields && method->reply[r].kind != FieldKind::kEnd; ++r) {
    const Field& f = method->reply[r];
    // Reply references also index the request's words, so the client's own length or capacity word
    // sizes the reply.
    uint64_t size = SizeOf(f, words);
    if (replyOffset + size > kMaxTransfer) return Reason::kLengthTooLarge;
    layout->reply[r] = FieldView{&f, uint32_t(replyOffset), uint32_t(size)};
    replyOffset += size;
  }
  layout->replyCount = r;
  layout->requestSize = inSize;
  layout->replySize = uint32_t(replyOffset);
  return Reason::kOk;
}

Reason CheckReply(const Layout& layout, uint32_t outSize) {
  return outSize == layout.replySize ? Reason::kOk : Reason::kBadReplySize;
}

Reason Validate(uint32_t code, const void* in, uint32_t inSize, uint32_t outSize, Layout* layout) {
  if (code != kControlCode) {
    *layout = Layout{};
    return Reason::kBadControlCode;
  }
  // On kBadReplySize the layout is complete, so the caller can still read the expected replySize.
  Reason reason = ParseRequest(in, inSize, layout);
  return reason == Reason::kOk ? CheckReply(*layout, outSize) : reason;
}

}  // namespace zolproto
