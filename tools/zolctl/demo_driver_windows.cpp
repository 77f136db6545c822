// The demo's driver on Windows: the kernel driver (driver/kernel), which must
// be running already. Its request trace keeps the first bytes of each
// request and reply; the rest of a request is zeros as far as the demo goes
// (the worker's long offers are), so requests are rebuilt at their size.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "demo_driver.h"
#include "kernel/control.h"
#undef interface  // the Windows headers' COM keyword; the protocol table uses the word as a name
#include "protocol/protocol.h"

namespace zolctl {

struct DemoDriver::State {
  HANDLE device = INVALID_HANDLE_VALUE;
  const char* path = zolproto::kDevicePath;
  uint32_t next = 1;
  uint32_t refused = 0;
  uint32_t lastCode = 0, lastMethod = 0;
};

DemoDriver::DemoDriver() : state_(new State) {}

DemoDriver::~DemoDriver() {
  if (state_->device != INVALID_HANDLE_VALUE) CloseHandle(state_->device);
  delete state_;
}

bool DemoDriver::Install() {
  State& s = *state_;
  s.device = CreateFileA(s.path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (s.device == INVALID_HANDLE_VALUE) {
    s.path = zolproto::kFallbackDevicePath;
    s.device = CreateFileA(s.path, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  if (s.device == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "zolctl: the kernel driver is not running (neither %s nor %s opens)\n", zolproto::kDevicePath,
            zolproto::kFallbackDevicePath);
    return false;
  }
  Take();  // what others sent before
  s.refused = 0;
  return true;
}

const char* DemoDriver::DevicePath() const { return state_->path; }
bool DemoDriver::Tracing() const { return state_->device != INVALID_HANDLE_VALUE; }

std::vector<TraceRecord> DemoDriver::Take() {
  State& s = *state_;
  std::vector<TraceRecord> records;
  std::vector<uint8_t> buffer(sizeof(ZolTraceHeader) + 64 * sizeof(ZolTraceRecord));
  for (;;) {
    memcpy(buffer.data(), &s.next, sizeof s.next);
    DWORD returned = 0;
    if (!DeviceIoControl(s.device, ZOL_IOCTL_TRACE, buffer.data(), sizeof s.next, buffer.data(), DWORD(buffer.size()),
                         &returned, nullptr))
      return records;
    ZolTraceHeader header;
    memcpy(&header, buffer.data(), sizeof header);
    const auto* r = reinterpret_cast<const ZolTraceRecord*>(buffer.data() + sizeof header);
    for (uint32_t i = 0; i < header.count; ++i, ++r) {
      // A held wait shows once, when it ended, with its reply.
      if (r->process != GetCurrentProcessId() || r->result == ZOL_TRACE_HELD) continue;
      TraceRecord t;
      t.connection = r->connection;
      t.code = r->code;
      t.outSize = r->outSize;
      t.ok = r->result != ZOL_TRACE_REFUSED;
      t.in.assign(r->inSize, 0);
      memcpy(t.in.data(), r->request, r->inSize < ZOL_TRACE_BYTES ? r->inSize : ZOL_TRACE_BYTES);
      // A refused request returns no bytes to its client.
      const uint32_t bytes = t.ok ? (r->bytes < ZOL_TRACE_BYTES ? r->bytes : ZOL_TRACE_BYTES) : 0;
      t.out.assign(r->reply, r->reply + bytes);
      if (!t.ok) {
        ++s.refused;
        s.lastCode = r->interfaceCode;
        s.lastMethod = r->method;
      }
      records.push_back(t);
    }
    s.next = header.next;
    if (header.count == 0) return records;
  }
}

uint32_t DemoDriver::Refused() { return state_->refused; }

uint32_t DemoDriver::References() {
  ZolDriverStatistics stats{};
  DWORD returned = 0;
  if (!DeviceIoControl(state_->device, ZOL_IOCTL_STATISTICS, nullptr, 0, &stats, sizeof stats, &returned, nullptr))
    return 0;
  for (uint32_t i = 0; i < stats.processCount && i < ZOL_STATISTICS_PROCESSES; ++i)
    if (stats.processes[i].process == GetCurrentProcessId()) return stats.processes[i].references;
  return 0;
}

// The kernel driver counts references per process, not per object for a client to read.
std::vector<DemoDriver::Held> DemoDriver::Objects() { return {}; }

std::string DemoDriver::LastRefusal() {
  if (!state_->refused) return "";
  char text[64];
  snprintf(text, sizeof text, "0x%X/%u", state_->lastCode, state_->lastMethod);
  return text;
}

}  // namespace zolctl
