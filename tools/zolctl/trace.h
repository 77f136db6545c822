// Trace files (the host layer's ZOLHOST_TRACE and ZolHostTraceFile, the
// library's ZOLPROXY_TRACE, from either platform): reading the records back,
// as `zolctl trace` and `zolctl replay` do for a finished file and as the demo
// and the integration tests do while the trace is still being written.
#ifndef ZOLCTL_TRACE_H
#define ZOLCTL_TRACE_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace zolctl {

struct TraceRecord {
  uint32_t connection;  // serial of the device handle, 1 for the first open of the process
  uint32_t code;        // control code
  uint32_t outSize;     // bytes offered for the reply
  bool ok;              // DeviceIoControl's answer; FALSE when the driver refused the request
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;  // the bytes returned
  uint32_t order = 0;        // when it was sent within its section, from 1
  uint32_t section = 0;      // its process's latest section, 1 for the file's first; 0 for none
  uint32_t process = 0;

  // Request word, 0 beyond the request.
  uint32_t Word(size_t offset) const {
    return offset + 4 <= in.size() ? uint32_t(in[offset]) | uint32_t(in[offset + 1]) << 8 |
                                         uint32_t(in[offset + 2]) << 16 | uint32_t(in[offset + 3]) << 24
                                   : 0;
  }
  uint32_t InterfaceCode() const { return Word(0); }
  uint32_t Method() const { return Word(4); }
};

// Where a process started writing.
struct TraceSection {
  uint32_t process;
  uint32_t recorder;  // ZOLHOST_TRACE_BY_*
  std::string program;
};

// "the host layer's device trace", "the library on Windows", ...
const char* RecorderName(uint32_t recorder);

// Reads records from a trace file as they are appended. A record the writer
// has not finished yet stays unread until the next call.
class TraceReader {
 public:
  enum class Status { kOk, kCannotOpen, kBadMagic, kImplausible };

  explicit TraceReader(std::string path) : path_(std::move(path)) {}
  ~TraceReader();
  TraceReader(const TraceReader&) = delete;
  TraceReader& operator=(const TraceReader&) = delete;

  // Appends the complete records written since the last call.
  Status ReadNew(std::vector<TraceRecord>* records);
  // The sections read so far; a record's `section` counts from 1 into them.
  const std::vector<TraceSection>& sections() const { return sections_; }
  // Offset of the first byte not read yet (where a bad record starts).
  long offset() const { return offset_; }
  // Bytes after the last complete record (a truncated tail, once the writer is done).
  long Pending();

 private:
  bool Open();

  std::string path_;
  FILE* file_ = nullptr;
  long offset_ = 0;
  std::vector<TraceSection> sections_;
};

// Turns the host trace on into a fresh temporary file for as long as it lives.
class TraceTap {
 public:
  TraceTap();
  ~TraceTap();  // stops tracing and removes the file
  TraceTap(const TraceTap&) = delete;
  TraceTap& operator=(const TraceTap&) = delete;

  bool active() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The records since the last call (empty when the tap could not start).
  std::vector<TraceRecord> Take();

 private:
  std::string path_;
  TraceReader* reader_ = nullptr;
};

}  // namespace zolctl

#endif
