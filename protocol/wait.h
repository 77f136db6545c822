/*
 * The long wait's payload (ICallbackManager method 3), the one reply whose
 * inside the table leaves opaque: its header comes from the row, its
 * entries and trailer are laid out here. The driver writes it, the library's
 * worker and zolctl's decoder read it, all through these offsets.
 *
 *   reply:   u32 status, u32 count, u32 size, then `size` payload bytes
 *   payload: the entries one after another, then the trailer
 *   entry:   u32 L, u32 cookie, then L + 4 bytes of data
 *   trailer: u32 tag, u32 mark, u32 sequence (the payload's last 12 bytes)
 *
 * The tag is the low 16 bits of the callback manager handle of the process
 * the reply is for; a reply whose tag or mark differ is not the process's.
 */
#ifndef ZOL_PROTOCOL_WAIT_H
#define ZOL_PROTOCOL_WAIT_H

#include "rows.h"

namespace zolproto {

namespace waitrow {
constexpr int kRow = rows::RowIndexOf(kCodeCallback, kMethodWait);
static_assert(kRow >= 0, "the wait has its row");
inline constexpr const Method& kMethod = rows::kMethods[kRow];
consteval uint32_t At(const Field* fields, int max, const char* name) {
  const int64_t offset = rows::FixedOffset(fields, rows::FieldIndex(fields, max, name));
  if (offset < 0) FieldMissingFromTheTable();
  return uint32_t(offset);
}
consteval uint32_t ReplyAt(const char* name) { return At(kMethod.reply, kMaxReplyFields, name); }
consteval uint32_t RequestAt(const char* name) { return kHeaderSize + At(kMethod.request, kMaxRequestFields, name); }
}  // namespace waitrow

// The request: the entry count the worker passes on, and the bytes it offers.
constexpr uint32_t kWaitEntriesAt = waitrow::RequestAt("entries");
constexpr uint32_t kWaitOfferAt = waitrow::RequestAt("offer");

// The reply's header, then the payload.
constexpr uint32_t kWaitStatusAt = waitrow::ReplyAt("status");
constexpr uint32_t kWaitCountAt = waitrow::ReplyAt("count");
constexpr uint32_t kWaitSizeAt = waitrow::ReplyAt("size");
constexpr uint32_t kWaitPayloadAt = waitrow::ReplyAt("data");
constexpr uint32_t kWaitReplyHeader = kWaitPayloadAt;  // the reply beyond the bytes offered
static_assert(kWaitStatusAt == 0 && kWaitCountAt == 4 && kWaitSizeAt == 8 && kWaitPayloadAt == 12,
              "the wait reply's header is status, count, size");

// An entry, from its first byte.
constexpr uint32_t kWaitEntryLengthAt = 0;
constexpr uint32_t kWaitEntryCookieAt = 4;
constexpr uint32_t kWaitEntryDataAt = 8;
constexpr uint32_t kWaitEntryFixed = 12;  // L, cookie, and the 4 data bytes beyond L
// The reference driver's entries carry an event and its argument (L = 4).
constexpr uint32_t kWaitEventLength = 4;
constexpr uint32_t kWaitEntryEventAt = kWaitEntryDataAt;
constexpr uint32_t kWaitEntryArgAt = kWaitEntryDataAt + 4;
constexpr uint32_t kWaitEventEntrySize = kWaitEntryFixed + kWaitEventLength;

// The trailer (its size and mark in protocol.h), from its first byte.
constexpr uint32_t kTrailerTagAt = 0;
constexpr uint32_t kTrailerMarkAt = 4;
constexpr uint32_t kTrailerSequenceAt = 8;
static_assert(kTrailerSequenceAt + 4 == kTrailerSize, "the trailer is tag, mark, sequence");

}  // namespace zolproto

#endif
