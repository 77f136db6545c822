// Field formatting for decoded exchanges. Records and data are shown by size
// and their first bytes; identifiers by their registry form and, when known,
// by interface name.
#include "decode.h"

#include <stdarg.h>
#include <stdio.h>

#include "protocol/protocol.h"
#include "protocol/wait.h"

namespace zolctl {

namespace {

using zolproto::FieldKind;

// Turns raw request and reply bytes into text, with the protocol table saying where the fields
// lie. NameOf labels a request from its first two words. DescribeExchange prints a line per field
// through Value, while Summarize joins the fields into two short lines through Compact, which
// hands the kinds it does not shorten back to Value. Both parse the request first, fall back to a
// hex dump if that fails, and measure reply fields against the returned byte count before reading
// them. Nothing is kept between calls.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  // Text beyond 255 characters is cut off by vsnprintf without an error. Long output is therefore
  // built by joining several short Format results rather than in one call.
  char buffer[256];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

// The full size is stated first, so a cut dump still tells how long the data was: 20 bytes with
// the default limit give "20 bytes:", sixteen pairs and " ...". An empty field gives "0 bytes" and
// p is not touched.
std::string Hex(const uint8_t* p, uint32_t size, uint32_t shown = 16) {
  std::string s = Format("%u bytes", size);
  if (size == 0) return s;
  s += ":";
  for (uint32_t i = 0; i < size && i < shown; ++i) s += Format(" %02x", p[i]);
  if (size > shown) s += " ...";
  return s;
}

// Reads 16 bytes without a size check, so the caller must have that many. The two 16-bit groups
// are stored low byte first (bytes 34 12 print as 1234), while the last eight bytes print in
// storage order.
std::string GuidText(const uint8_t* g) {
  std::string s =
      Format("{%08X-%04X-%04X-%02X%02X-", zolproto::Load32(g, 0), g[4] | g[5] << 8, g[6] | g[7] << 8, g[8], g[9]);
  for (int i = 10; i < 16; ++i) s += Format("%02X", g[i]);
  s += "}";
  if (const zolproto::Iid* iid = zolproto::FindIid(g)) s += std::string(" ") + iid->name;
  return s;
}

const char* KindName(uint32_t kind) {
  const zolproto::Iid* iid = kind <= 0xFF ? zolproto::FindIidOfKind(uint8_t(kind)) : nullptr;
  return iid ? iid->name : "?";
}

// The wait's payload (protocol/wait.h): every entry that begins before the
// trailer, then the trailer.
std::string Notifications(const uint8_t* p, uint32_t size, const char* indent) {
  using namespace zolproto;
  std::string s;
  uint32_t at = 0;
  while (size >= kTrailerSize && at + kWaitEntryFixed <= size - kTrailerSize) {
    uint32_t length = Load32(p, at + kWaitEntryLengthAt), cookie = Load32(p, at + kWaitEntryCookieAt);
    s += Format("%sentry     cookie %u, %u data bytes", indent, cookie, length + kWaitEntryFixed - kWaitEntryDataAt);
    if (length >= kWaitEventLength)
      s += Format(": event %u, arg %u", Load32(p, at + kWaitEntryEventAt), Load32(p, at + kWaitEntryArgAt));
    s += "\n";
    if (uint64_t(at) + length + kWaitEntryFixed > size) break;
    at += length + kWaitEntryFixed;
  }
  if (size >= kTrailerSize) {
    const uint8_t* t = p + size - kTrailerSize;
    const uint32_t mark = Load32(t, kTrailerMarkAt);
    s += Format("%strailer   tag 0x%04X, mark 0x%08X%s, sequence %u\n", indent,
                Load32(t, kTrailerTagAt) & kTrailerTagMask, mark, mark == kTrailerMagic ? "" : " (bad)",
                Load32(t, kTrailerSequenceAt));
  }
  return s;
}

std::string Value(const zolproto::FieldView& v, const uint8_t* base, const char* indent) {
  const uint8_t* p = base + v.offset;
  uint32_t w = v.size >= 4 ? zolproto::Load32(p, 0) : 0;
  switch (v.field->kind) {
    case FieldKind::kStatus:
      return StatusName(w);
    case FieldKind::kHandle:
      return w ? Format("0x%08X", w) : "0 (none)";
    case FieldKind::kObject:
      return Format("0x%08X (object)", w);
    case FieldKind::kRefCount:
      return Format("%u (count after)", w);
    case FieldKind::kResultSlot:
      return Format("0x%08X (result slot)", w);
    case FieldKind::kKind:
      return Format("%u (%s)", w, KindName(w));
    case FieldKind::kCursor:
      return Format("0x%08X (cursor)", w);
    case FieldKind::kGuid:
    case FieldKind::kSelector:
      return GuidText(p);
    case FieldKind::kChunk:
      if (v.size < zolproto::kChunkHeaderSize) return "none";
      return Format("'%c%c%c%c', %u data bytes", p[0], p[1], p[2], p[3], zolproto::LoadBig32(p, 4));  // IFF
    case FieldKind::kEntries: {
      uint32_t n = v.size / zolproto::kEntrySize;
      std::string s = Format("%u entries", n);
      for (uint32_t i = 0; i < n && i < 8; ++i) {
        const uint32_t at = zolproto::kEntrySize * i;
        s += std::string("\n") + indent +
             Format("[%u] tag %u, plugin 0x%08X", i, zolproto::Load32(p, at + zolproto::kEntryTag),
                    zolproto::Load32(p, at + zolproto::kEntryPlugin));
      }
      if (n > 8) s += std::string("\n") + indent + "...";
      return s;
    }
    case FieldKind::kRecord:
    case FieldKind::kData:
    case FieldKind::kPadding:
      return Hex(p, v.size);
    case FieldKind::kNotifications:
      return Format("%u bytes", v.size);
    default:
      return w < 0x10000 ? Format("%u", w) : Format("%u (0x%08X)", w, w);
  }
}

// S_OK and S_FALSE by name alone; everything else keeps its number too.
std::string ShortStatus(uint32_t status) {
  if (status == zolproto::kStatusOk) return "S_OK";
  if (status == zolproto::kStatusFalse) return "S_FALSE";
  return StatusName(status);
}

// The event entries of a wait's payload on one line.
std::string CompactNotifications(const uint8_t* p, uint32_t size) {
  using namespace zolproto;
  std::string s;
  uint32_t at = 0;
  while (size >= kTrailerSize && uint64_t(at) + kWaitEventEntrySize <= size - kTrailerSize) {
    uint32_t length = Load32(p, at + kWaitEntryLengthAt);
    s += Format("%scookie %u: event %u, arg %u", s.empty() ? "" : "; ", Load32(p, at + kWaitEntryCookieAt),
                Load32(p, at + kWaitEntryEventAt), Load32(p, at + kWaitEntryArgAt));
    if (length > size) break;
    at += length + kWaitEntryFixed;
  }
  return s.empty() ? "no entries" : s;
}

std::string Compact(const zolproto::FieldView& v, const uint8_t* base) {
  const uint8_t* p = base + v.offset;
  uint32_t w = v.size >= 4 ? zolproto::Load32(p, 0) : 0;
  switch (v.field->kind) {
    case FieldKind::kStatus:
      return ShortStatus(w);
    case FieldKind::kHandle:
      return w ? Format("0x%08X", w) : "0";
    case FieldKind::kObject:
    case FieldKind::kCursor:
      return Format("0x%08X", w);
    case FieldKind::kRefCount:
      return Format("%u", w);
    case FieldKind::kEntries: {
      uint32_t n = v.size / zolproto::kEntrySize;
      std::string s = Format("%u", n);
      for (uint32_t i = 0; i < n && i < 4; ++i) {
        const uint32_t at = zolproto::kEntrySize * i;
        s += Format("%s#%u 0x%08X", i ? ", " : " [", zolproto::Load32(p, at + zolproto::kEntryTag),
                    zolproto::Load32(p, at + zolproto::kEntryPlugin));
      }
      return s + (n > 4 ? ", ...]" : n ? "]" : "");
    }
    case FieldKind::kRecord:
    case FieldKind::kData:
      return Hex(p, v.size, 8);
    default:
      return Value(v, base, "");
  }
}

// Fields that only make a transcript longer: the client's result variable and padding.
bool Shown(const zolproto::Field& f) { return f.kind != FieldKind::kResultSlot && f.kind != FieldKind::kPadding; }

}  // namespace

Summary Summarize(const uint8_t* in, uint32_t inSize, uint32_t outSize, const uint8_t* out, uint32_t returned,
                  bool ok) {
  Summary s{NameOf(in, inSize), "", ""};
  zolproto::Layout layout;
  zolproto::Reason reason = zolproto::ParseRequest(in, inSize, &layout);
  if (reason == zolproto::Reason::kOk && !ok) reason = zolproto::CheckReply(layout, outSize);
  if (!ok) {
    s.request = Hex(in, inSize, 16);
    s.reply = "refused: " + (returned >= 4 ? StatusName(zolproto::Load32(out, 0)) : std::string("no status"));
    if (reason != zolproto::Reason::kOk) s.reply += std::string(" (") + zolproto::ReasonName(reason) + ")";
    return s;
  }
  if (reason != zolproto::Reason::kOk) {
    s.request = std::string("(") + zolproto::ReasonName(reason) + ") " + Hex(in, inSize, 16);
    s.reply = returned >= 4 ? ShortStatus(zolproto::Load32(out, 0)) : "no reply";
    return s;
  }
  std::string args;
  for (int i = 0; i < layout.requestCount; ++i)
    if (Shown(*layout.request[i].field))
      args += (args.empty() ? "" : ", ") + std::string(layout.request[i].field->name) + " " +
              Compact(layout.request[i], in);
  if (layout.interface->code != zolproto::kCodeDriver)
    s.request =
        Format("on 0x%08X", zolproto::Load32(in, zolproto::kHeaderHandleAt)) + (args.empty() ? "" : ": " + args);
  else
    s.request = args;
  for (int i = 0; i < layout.replyCount; ++i) {
    const zolproto::FieldView& v = layout.reply[i];
    if (!Shown(*v.field)) continue;
    // The second word of a plain reply carries nothing unless it is set.
    bool filler = v.field->kind == FieldKind::kWord &&
                  (std::string(v.field->name) == "value" || std::string(v.field->name) == "unused");
    if (filler && (uint64_t(v.offset) + 4 > returned || zolproto::Load32(out, v.offset) == 0)) continue;
    std::string text;
    if (v.field->kind == FieldKind::kNotifications) {
      uint32_t used = returned >= zolproto::kWaitReplyHeader ? zolproto::Load32(out, zolproto::kWaitSizeAt) : 0;
      if (returned < zolproto::kWaitReplyHeader || used > returned - zolproto::kWaitReplyHeader) used = 0;
      text = CompactNotifications(out + v.offset, used);
    } else if (uint64_t(v.offset) + v.size <= returned) {
      text = Compact(v, out);
    } else {
      break;
    }
    // The status speaks for itself; other fields go by name.
    bool bare = i == 0 && v.field->kind == FieldKind::kStatus;
    s.reply += (s.reply.empty() ? "" : ", ") + (bare ? text : std::string(v.field->name) + " " + text);
  }
  if (s.reply.empty()) s.reply = Format("%u bytes", returned);
  return s;
}

std::string StatusName(uint32_t status) {
  static const struct {
    uint32_t value;
    const char* name;
  } names[] = {
      {zolproto::kStatusOk, "S_OK"},
      {zolproto::kStatusFalse, "S_FALSE"},
      {zolproto::kStatusFail, "E_FAIL"},
      {zolproto::kStatusNotImplemented, "E_NOTIMPL"},
      {zolproto::kStatusNoInterface, "E_NOINTERFACE"},
      {zolproto::kStatusOutOfMemory, "E_OUTOFMEMORY"},
      {zolproto::kStatusBadRequest, "E_INVALIDARG (malformed request)"},
      {zolproto::kStatusBadHandle, "E_HANDLE (no such object)"},
      {zolproto::kStatusNotFound, "not found"},
      {zolproto::kStatusNotReady, "not ready (notifications not started)"},
      {zolproto::kStatusStopped, "stopped"},
      {zolproto::kStatusCancelled, "cancelled"},
  };
  for (const auto& n : names)
    if (n.value == status) return Format("0x%08X %s", status, n.name);
  return Format("0x%08X", status);
}

std::string NameOf(const uint8_t* in, uint32_t inSize) {
  if (inSize < zolproto::kHeaderHandleAt) return Format("(%u-byte request, no header)", inSize);
  uint32_t code = zolproto::Load32(in, zolproto::kHeaderCodeAt),
           method = zolproto::Load32(in, zolproto::kHeaderMethodAt);
  const zolproto::Interface* i = zolproto::FindInterface(code);
  const zolproto::Method* m = zolproto::FindMethod(i, method);
  if (!i) return Format("unknown interface (0x%X/%u)", code, method);
  if (!m) return Format("%s.? (0x%X/%u)", i->name, code, method);
  return Format("%s.%s (0x%X/%u)", i->name, m->name, code, method);
}

FieldSpan FieldAt(const uint8_t* in, uint32_t inSize, uint32_t at) {
  static const char* const header[] = {"interface code", "method", "handle"};
  if (at < zolproto::kHeaderSize) return {header[at / 4], at & ~3u, 4};
  zolproto::Layout layout;
  if (zolproto::ParseRequest(in, inSize, &layout) != zolproto::Reason::kOk) return {};
  for (int i = 0; i < layout.requestCount; ++i) {
    const zolproto::FieldView& v = layout.request[i];
    if (at >= v.offset && at - v.offset < v.size) return {v.field->name, v.offset, v.size};
  }
  return {};
}

std::string DescribeExchange(const uint8_t* in, uint32_t inSize, const uint8_t* out, uint32_t returned, bool offsets) {
  // "name" or "name @12", padded to one column.
  auto label = [&](const char* name, uint32_t offset) {
    std::string text = offsets ? Format("%s @%u", name, offset) : std::string(name);
    return Format("%-12s ", text.c_str());
  };
  std::string s;
  zolproto::Layout layout;
  zolproto::Reason reason = zolproto::ParseRequest(in, inSize, &layout);
  if (reason != zolproto::Reason::kOk) {
    s += Format("  ! %s\n", zolproto::ReasonName(reason));
    s += "  > " + Hex(in, inSize, 32) + "\n";
    if (returned >= 4) s += "  < status       " + StatusName(zolproto::Load32(out, 0)) + "\n";
    return s;
  }
  s += "  > " + label("handle", zolproto::kHeaderHandleAt) +
       Format("0x%08X\n", zolproto::Load32(in, zolproto::kHeaderHandleAt));
  for (int i = 0; i < layout.requestCount; ++i)
    s += "  > " + label(layout.request[i].field->name, layout.request[i].offset) +
         Value(layout.request[i], in, "    ") + "\n";
  if (returned < layout.replySize && returned <= 4 && returned > 0) {
    s += "  < status       " + StatusName(zolproto::Load32(out, 0)) + " (refused)\n";
    return s;
  }
  for (int i = 0; i < layout.replyCount; ++i) {
    zolproto::FieldView v = layout.reply[i];
    if (v.field->kind == FieldKind::kNotifications) {
      // The reply's own size word says how much of the offer was used.
      const uint32_t header = zolproto::kWaitReplyHeader;
      uint32_t used = returned >= header ? zolproto::Load32(out, zolproto::kWaitSizeAt) : 0;
      if (used > returned - (returned >= header ? header : returned)) used = 0;
      s += "  < " + label(v.field->name, v.offset) + Format("%u bytes\n", used);
      s += Notifications(out + v.offset, used, "      ");
      continue;
    }
    if (uint64_t(v.offset) + v.size > returned) break;
    s += "  < " + label(v.field->name, v.offset) + Value(v, out, "    ") + "\n";
  }
  return s;
}

}  // namespace zolctl
