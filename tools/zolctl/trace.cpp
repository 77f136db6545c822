// Trace records are read whole or not at all: the writers put each record
// down in one piece, but a reader racing the writer may still see a record
// in halves, so a short read leaves the offset where the record starts.
#include "trace.h"

#include <stdlib.h>
#include <unistd.h>

#include <zolhost/zolhost.h>

#include "protocol/protocol.h"
#include "protocol/trace.h"

// zolhost.h names the format for the host layer's users; both must be the protocol's.
static_assert(ZOLHOST_TRACE_MAGIC == ZOL_TRACE_REQUEST_MAGIC &&
                  ZOLHOST_TRACE_SECTION_MAGIC == ZOL_TRACE_SECTION_MAGIC &&
                  ZOLHOST_TRACE_BY_HOST == ZOL_TRACE_BY_HOST && ZOLHOST_TRACE_BY_LIBRARY == ZOL_TRACE_BY_LIBRARY &&
                  ZOLHOST_TRACE_BY_LIBRARY_WINDOWS == ZOL_TRACE_BY_LIBRARY_WINDOWS,
              "the host layer's trace names are the protocol's");

namespace zolctl {

namespace {

constexpr size_t kRecordHeader = ZOL_TRACE_REQUEST_HEADER;
constexpr size_t kSectionHeader = ZOL_TRACE_SECTION_HEADER;
// Far above anything the protocol sends; a larger size means a damaged file.
constexpr uint32_t kPlausible = zolproto::kMaxTransfer * 4;
constexpr uint32_t kPlausibleName = 65536;

}  // namespace

const char* RecorderName(uint32_t recorder) {
  switch (recorder) {
    case ZOL_TRACE_BY_HOST:
      return "the host layer's device trace";
    case ZOL_TRACE_BY_LIBRARY:
      return "the library on the host";
    case ZOL_TRACE_BY_LIBRARY_WINDOWS:
      return "the library on Windows";
    default:
      return "an unknown recorder";
  }
}

TraceReader::~TraceReader() {
  if (file_) fclose(file_);
}

bool TraceReader::Open() {
  // A failed open is tried again on the next call, so the file may appear later.
  if (!file_) file_ = fopen(path_.c_str(), "rb");
  return file_ != nullptr;
}

TraceReader::Status TraceReader::ReadNew(std::vector<TraceRecord>* records) {
  if (!Open()) return Status::kCannotOpen;
  for (;;) {
    // Seeking also clears the end-of-file mark left by the previous call.
    if (fseek(file_, offset_, SEEK_SET) != 0) return Status::kOk;
    uint8_t head[kRecordHeader];
    if (fread(head, 1, 4, file_) != 4) return Status::kOk;
    auto word = [&](int i) { return zolproto::Load32(head, uint32_t(4 * i)); };
    const uint32_t magic = word(ZOL_TRACE_SECTION_MAGIC_WORD);
    if (magic == ZOL_TRACE_SECTION_MAGIC) {
      if (fread(head + 4, 1, kSectionHeader - 4, file_) != kSectionHeader - 4) return Status::kOk;
      const uint32_t nameSize = word(ZOL_TRACE_SECTION_NAME_SIZE);
      if (nameSize > kPlausibleName) return Status::kImplausible;
      std::string name(nameSize, '\0');
      if (fread(name.data(), 1, nameSize, file_) != nameSize) return Status::kOk;
      offset_ += long(kSectionHeader + nameSize);
      sections_.push_back({word(ZOL_TRACE_SECTION_PROCESS), word(ZOL_TRACE_SECTION_RECORDER), std::move(name)});
      continue;
    }
    if (magic != ZOL_TRACE_REQUEST_MAGIC) return Status::kBadMagic;
    if (fread(head + 4, 1, kRecordHeader - 4, file_) != kRecordHeader - 4) return Status::kOk;
    const uint32_t process = word(ZOL_TRACE_REQUEST_PROCESS), inSize = word(ZOL_TRACE_REQUEST_IN_SIZE),
                   outSize = word(ZOL_TRACE_REQUEST_OUT_SIZE), returned = word(ZOL_TRACE_REQUEST_RETURNED);
    if (inSize > kPlausible || returned > outSize || outSize > kPlausible) return Status::kImplausible;
    uint32_t section = uint32_t(sections_.size());
    while (section > 0 && sections_[section - 1].process != process) --section;
    TraceRecord r{word(ZOL_TRACE_REQUEST_CONNECTION),
                  word(ZOL_TRACE_REQUEST_CODE),
                  outSize,
                  word(ZOL_TRACE_REQUEST_RESULT) != 0,
                  std::vector<uint8_t>(inSize),
                  std::vector<uint8_t>(returned),
                  word(ZOL_TRACE_REQUEST_ORDER),
                  section,
                  process};
    if (fread(r.in.data(), 1, inSize, file_) != inSize || fread(r.out.data(), 1, returned, file_) != returned)
      return Status::kOk;
    offset_ += long(kRecordHeader + inSize + returned);
    records->push_back(std::move(r));
  }
}

long TraceReader::Pending() {
  if (!Open() || fseek(file_, 0, SEEK_END) != 0) return 0;
  return ftell(file_) - offset_;
}

TraceTap::TraceTap() {
  const char* dir = getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/zolctl-trace-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  if (fd < 0) return;
  // Only the name is needed, as the reader opens the file by path.
  close(fd);
  path_ = name.data();
  reader_ = new TraceReader(path_);
  ZolHostTraceFile(path_.c_str());
}

TraceTap::~TraceTap() {
  if (!active()) return;
  ZolHostTraceFile(nullptr);
  delete reader_;
  unlink(path_.c_str());
}

std::vector<TraceRecord> TraceTap::Take() {
  std::vector<TraceRecord> records;
  if (reader_) reader_->ReadNew(&records);
  return records;
}

}  // namespace zolctl
