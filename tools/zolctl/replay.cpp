#include "replay.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <zolhost/zolhost.h>

#include "decode.h"
#include "protocol/protocol.h"

namespace zolctl {

namespace {

constexpr uint32_t kRefused = zolproto::kStatusFail;  // in the status word of a refused reply

bool IsWait(const uint8_t* in, uint32_t inSize) {
  return inSize >= zolproto::kHeaderHandleAt &&
         zolproto::Load32(in, zolproto::kHeaderCodeAt) == zolproto::kCodeCallback &&
         zolproto::Load32(in, zolproto::kHeaderMethodAt) == zolproto::kMethodWait;
}

// A wait the driver ended with a failure, and the stop request that ends a
// manager's wait.
bool EndedWithFailure(const TraceRecord& wait) {
  return !wait.ok || (wait.out.size() >= 4 && int32_t(zolproto::Load32(wait.out.data(), 0)) < 0);
}
bool StopsWaitOf(const TraceRecord& call, const TraceRecord& wait) {
  return call.Word(zolproto::kHeaderCodeAt) == zolproto::kCodeCallback &&
         call.Word(zolproto::kHeaderMethodAt) == zolproto::kMethodStop &&
         call.Word(zolproto::kHeaderHandleAt) == wait.Word(zolproto::kHeaderHandleAt);
}

// Each piece is at most a space, two digits and the terminator, which exactly fills hex. Starting
// at or past the end gives "(nothing)".
std::string Bytes(const uint8_t* p, size_t size, size_t at) {
  std::string s;
  char hex[4];
  for (size_t i = at; i < at + 4 && i < size; ++i) {
    snprintf(hex, sizeof hex, "%s%02x", s.empty() ? "" : " ", p[i]);
    s += hex;
  }
  return s.empty() ? "(nothing)" : s;
}

std::string Name(const uint8_t* in, uint32_t inSize) { return NameOf(in, inSize); }

// Words that carry a client address: where the client's memory lies differs
// from run to run, so they are not compared, and a reply's cursor keeps its
// distance from the request's.
bool IsAddress(const zolproto::Field& f) {
  return f.kind == zolproto::FieldKind::kCursor || f.kind == zolproto::FieldKind::kResultSlot ||
         (f.kind == zolproto::FieldKind::kWord && strcmp(f.name, "address") == 0);
}

struct Addresses {
  std::vector<uint32_t> request;  // offsets of address words in the request
  int cursor = -1;                // the request's cursor word, when the reply has one
  int end = -1;                   // the reply's cursor word
};

// A recorded request that does not parse gives an empty result: all its bytes are then compared as
// they stand, and its reply is not adjusted.
Addresses AddressesOf(const TraceRecord& r) {
  Addresses a;
  zolproto::Layout layout;
  if (zolproto::ParseRequest(r.in.data(), uint32_t(r.in.size()), &layout) != zolproto::Reason::kOk) return a;
  for (int i = 0; i < layout.requestCount; ++i)
    if (IsAddress(*layout.request[i].field) && layout.request[i].size == 4) {
      a.request.push_back(layout.request[i].offset);
      if (layout.request[i].field->kind == zolproto::FieldKind::kCursor) a.cursor = int(layout.request[i].offset);
    }
  for (int i = 0; i < layout.replyCount; ++i)
    if (layout.reply[i].field->kind == zolproto::FieldKind::kCursor && layout.reply[i].size == 4)
      a.end = int(layout.reply[i].offset);
  return a;
}

bool Masked(const Addresses& a, size_t at) {
  for (uint32_t offset : a.request)
    if (at >= offset && at < offset + 4) return true;
  return false;
}

}  // namespace

bool Recording::Load(const std::string& path, Recording* recording, std::string* error) {
  TraceReader reader(path);
  std::vector<TraceRecord> records;
  TraceReader::Status status = reader.ReadNew(&records);
  if (status == TraceReader::Status::kCannotOpen) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  if (status != TraceReader::Status::kOk || reader.Pending() > 0) {
    *error = path + ": damaged at offset " + std::to_string(reader.offset());
    return false;
  }
  const std::vector<TraceSection>& sections = reader.sections();
  Recording r;
  if (!sections.empty()) r.process = sections.back();
  // The last process's sections (the library loaded again starts another), each in the order sent.
  std::vector<std::vector<const TraceRecord*>> bySection(sections.size() + 1);
  for (const TraceRecord& record : records) bySection[record.section].push_back(&record);
  size_t callsAnswered = 0;
  for (uint32_t s = 0; s < bySection.size(); ++s) {
    const bool chosen = sections.empty() || (s > 0 && sections[s - 1].process == r.process.process &&
                                             sections[s - 1].recorder == r.process.recorder);
    if (!chosen) continue;
    r.sections += s > 0;
    const std::vector<const TraceRecord*>& written = bySection[s];
    // For each wait, the calls answered before it in the recording.
    std::vector<size_t> callsBefore(written.size());
    for (size_t i = 0; i < written.size(); ++i) {
      callsBefore[i] = callsAnswered;
      if (!IsWait(written[i]->in.data(), uint32_t(written[i]->in.size()))) ++callsAnswered;
    }
    std::vector<size_t> sent(written.size());
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = i;
    std::stable_sort(sent.begin(), sent.end(),
                     [&](size_t a, size_t b) { return written[a]->order < written[b]->order; });
    for (size_t i : sent) {
      if (IsWait(written[i]->in.data(), uint32_t(written[i]->in.size())))
        r.waits.push_back({*written[i], callsBefore[i]});
      else
        r.calls.push_back(*written[i]);
    }
  }
  // The worker records the wait a stop ended as soon as the driver ends it,
  // which may be just before the client records the stop itself. Answered
  // before that stop, the wait would end a worker nobody stopped.
  for (Recording::Wait& w : r.waits)
    if (EndedWithFailure(w.record) && w.callsBefore < r.calls.size() && StopsWaitOf(r.calls[w.callsBefore], w.record))
      ++w.callsBefore;
  *recording = std::move(r);
  return true;
}

// Returns the length of the matching start, address words counting as equal. If 12 bytes were sent
// and they match the first 12 of 16, the result is 12, which Differs finds below the longer size.
size_t Replayer::FirstDifference(const TraceRecord& expected, const uint8_t* in, uint32_t inSize) {
  const Addresses addresses = AddressesOf(expected);
  const std::vector<uint8_t>& want = expected.in;
  size_t at = 0;
  while (at < inSize && at < want.size() && (in[at] == want[at] || Masked(addresses, at))) ++at;
  return at;
}

bool Replayer::Differs(const TraceRecord& expected, uint32_t code, const uint8_t* in, uint32_t inSize,
                       uint32_t outSize) {
  const std::vector<uint8_t>& want = expected.in;
  std::string what;
  if (code != expected.code) {
    char text[96];
    snprintf(text, sizeof text, "  control code: expected 0x%08X, sent 0x%08X\n", expected.code, code);
    what = text;
  } else if (size_t at = FirstDifference(expected, in, inSize); at < std::max(size_t(inSize), want.size())) {
    const size_t word = at & ~size_t(3);
    // Named by the recorded request's layout: that is the one the client should have sent.
    const FieldSpan field = FieldAt(want.data(), uint32_t(want.size()), uint32_t(at));
    if (!field.name.empty())
      what = "  field     " + field.name + ", bytes " + std::to_string(field.offset) + "-" +
             std::to_string(field.offset + field.size - 1) + " of " + Name(want.data(), uint32_t(want.size())) + "\n";
    what += "  at byte " + std::to_string(at) + ": expected " + Bytes(want.data(), want.size(), word) + ", sent " +
            Bytes(in, inSize, word) + (word != at ? " (from byte " + std::to_string(word) + ")" : "") + "\n";
    if (inSize != want.size())
      what += "  size: expected " + std::to_string(want.size()) + " bytes, sent " + std::to_string(inSize) + "\n";
  } else if (outSize != expected.outSize) {
    what = "  reply offer: expected " + std::to_string(expected.outSize) + " bytes, offered " +
           std::to_string(outSize) + "\n";
  } else {
    return false;
  }
  diverged_ = true;
  difference_ = "request " + std::to_string(served_) + " differs from the recording\n  sent      " + Name(in, inSize) +
                "\n  expected  #" + std::to_string(expected.order) + " " + Name(want.data(), uint32_t(want.size())) +
                "\n" + what;
  changed_.notify_all();
  return true;
}

// Call only after Differs has accepted the request: in is then as long as the recorded one, so the
// cursor offset lies inside it.
bool Replayer::Answer(const TraceRecord& record, const uint8_t* in, void* out, uint32_t outSize, uint32_t* returned) {
  uint32_t n = std::min(uint32_t(record.out.size()), out ? outSize : 0);
  if (n) memcpy(out, record.out.data(), n);
  const Addresses a = AddressesOf(record);
  if (a.cursor >= 0 && a.end >= 0 && uint32_t(a.end) + 4 <= n) {
    const uint32_t recorded = zolproto::Load32(record.in.data(), uint32_t(a.cursor));
    if (recorded != 0) {
      // A recorded cursor of 0x1000 and reply of 0x1040 are 0x40 apart, so a client cursor of
      // 0x5000 gets 0x5040. Unsigned wraparound makes backward moves work too.
      const uint32_t moved = zolproto::Load32(record.out.data(), uint32_t(a.end)) - recorded;
      zolproto::Store32(out, uint32_t(a.end), zolproto::Load32(in, uint32_t(a.cursor)) + moved);
    }
  }
  if (returned) *returned = n;
  if (!record.ok) SetLastError(ERROR_INVALID_PARAMETER);
  return record.ok;
}

bool Replayer::Refuse(void* out, uint32_t outSize, uint32_t* returned) {
  uint32_t n = 0;
  if (out && outSize >= 4) {
    uint8_t status[4] = {uint8_t(kRefused), uint8_t(kRefused >> 8), uint8_t(kRefused >> 16), uint8_t(kRefused >> 24)};
    memcpy(out, status, 4);
    n = 4;
  }
  if (returned) *returned = n;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

// lock_ is held throughout except while blocked on changed_, which lets calls from other threads
// advance nextCall_.
bool Replayer::Serve(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned) {
  const auto* bytes = static_cast<const uint8_t*>(in);
  std::unique_lock<std::mutex> guard(lock_);
  ++served_;
  if (diverged_ || shutdown_) return Refuse(out, outSize, returned);
  if (IsWait(bytes, inSize)) {
    if (nextWait_ == recording_.waits.size()) {
      // Never answered in the recording: held until there is nothing left to replay.
      changed_.wait(guard, [&] { return diverged_ || shutdown_ || nextCall_ == recording_.calls.size(); });
      return Refuse(out, outSize, returned);
    }
    // Claimed before blocking, so a second waiting thread takes the next record.
    const Recording::Wait& wait = recording_.waits[nextWait_++];
    if (Differs(wait.record, code, bytes, inSize, outSize)) return Refuse(out, outSize, returned);
    // Holds the reply until as many calls are served as were answered before it in the recording;
    // with callsBefore 0 it does not block.
    changed_.wait(guard, [&] { return diverged_ || shutdown_ || nextCall_ >= wait.callsBefore; });
    if (diverged_ || shutdown_) return Refuse(out, outSize, returned);
    return Answer(wait.record, bytes, out, outSize, returned);
  }
  if (nextCall_ == recording_.calls.size()) {
    diverged_ = true;
    difference_ = "request " + std::to_string(served_) + " is past the end of the recording\n  sent      " +
                  Name(bytes, inSize) + "\n";
    changed_.notify_all();
    return Refuse(out, outSize, returned);
  }
  const TraceRecord& call = recording_.calls[nextCall_];
  if (Differs(call, code, bytes, inSize, outSize)) return Refuse(out, outSize, returned);
  ++nextCall_;
  // Woken waits still need lock_, so they go on only after this call's reply has been written.
  changed_.notify_all();
  return Answer(call, bytes, out, outSize, returned);
}

void Replayer::Shutdown() {
  std::lock_guard<std::mutex> guard(lock_);
  shutdown_ = true;
  changed_.notify_all();
}

// Stopping short counts too: 8 of 10 recorded calls served gives true. Waits left over do not.
bool Replayer::diverged() {
  std::lock_guard<std::mutex> guard(lock_);
  return diverged_ || nextCall_ < recording_.calls.size();
}

std::string Replayer::Report() {
  std::lock_guard<std::mutex> guard(lock_);
  if (diverged_) return difference_;
  if (nextCall_ < recording_.calls.size()) {
    const TraceRecord& next = recording_.calls[nextCall_];
    return "the client sent " + std::to_string(served_) + " requests and stopped short of the recording\n" + "  " +
           std::to_string(recording_.calls.size() - nextCall_) + " more recorded, the next  #" +
           std::to_string(next.order) + " " + Name(next.in.data(), uint32_t(next.in.size())) + "\n";
  }
  // served_ includes waits, so it can exceed the number of calls.
  return "all " + std::to_string(served_) + " requests matched the recording\n";
}

}  // namespace zolctl
