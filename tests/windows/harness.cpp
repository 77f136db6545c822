#include "harness.h"

#include <stdarg.h>
#include <string.h>

#include "protocol/protocol.h"

namespace zolwin {

namespace {

int failures = 0;

void Print(const char* prefix, const char* fmt, va_list args) {
  fputs(prefix, stdout);
  vprintf(fmt, args);
  fputc('\n', stdout);
  fflush(stdout);
}

}  // namespace

int Failures() { return failures; }

void Fail(const char* file, int line, const char* fmt, ...) {
  ++failures;
  const char* base = strrchr(file, '/');
  printf("FAIL %s:%d: ", base ? base + 1 : file, line);
  va_list args;
  va_start(args, fmt);
  Print("", fmt, args);
  va_end(args);
}

void Note(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Print("  ", fmt, args);
  va_end(args);
}

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08lX", (unsigned long)value);
  return text;
}

// ---- Device ----

Device::Device() {
  // The library's two names, the same way it opens them.
  handle_ =
      CreateFileA(ZOL_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  path_ = ZOL_DEVICE_PATH;
  if (handle_ == INVALID_HANDLE_VALUE) {
    handle_ = CreateFileA(ZOL_FALLBACK_DEVICE_PATH, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    path_ = handle_ == INVALID_HANDLE_VALUE ? "" : ZOL_FALLBACK_DEVICE_PATH;
  }
}

Device::~Device() {
  if (open()) CloseHandle(handle_);
}

ZolDriverStatistics Device::Statistics() {
  ZolDriverStatistics s{};
  DWORD returned = 0;
  if (!open() || !DeviceIoControl(handle_, ZOL_IOCTL_STATISTICS, nullptr, 0, &s, sizeof s, &returned, nullptr) ||
      returned != sizeof s)
    Fail(__FILE__, __LINE__, "the driver's statistics cannot be read (error %lu)", GetLastError());
  return s;
}

ZolProcessStatistics Device::Process(DWORD pid) {
  ZolDriverStatistics s = Statistics();
  for (uint32_t i = 0; i < s.processCount && i < ZOL_STATISTICS_PROCESSES; ++i)
    if (s.processes[i].process == pid) return s.processes[i];
  return ZolProcessStatistics{};
}

std::vector<ZolTraceRecord> Device::Trace() {
  std::vector<ZolTraceRecord> records;
  std::vector<uint8_t> buffer(sizeof(ZolTraceHeader) + 256 * sizeof(ZolTraceRecord));
  for (;;) {
    memcpy(buffer.data(), &next_, sizeof next_);
    DWORD returned = 0;
    if (!open() || !DeviceIoControl(handle_, ZOL_IOCTL_TRACE, buffer.data(), sizeof next_, buffer.data(),
                                    DWORD(buffer.size()), &returned, nullptr)) {
      Fail(__FILE__, __LINE__, "the driver's trace cannot be read (error %lu)", GetLastError());
      return records;
    }
    ZolTraceHeader header;
    memcpy(&header, buffer.data(), sizeof header);
    // Only once in step with the driver: the first read starts wherever the ring is.
    if (header.lost && synced_) Fail(__FILE__, __LINE__, "%lu trace records were lost", (unsigned long)header.lost);
    const auto* r = reinterpret_cast<const ZolTraceRecord*>(buffer.data() + sizeof header);
    records.insert(records.end(), r, r + header.count);
    next_ = header.next;
    if (header.count == 0) {
      synced_ = true;
      return records;
    }
  }
}

void Device::SkipTrace() { Trace(); }

uint32_t Device::Batch(uint32_t handle, uint32_t event, uint32_t count) {
  ZolBatchRequest request{handle, event, count};
  uint32_t delivered = 0;
  DWORD returned = 0;
  if (!DeviceIoControl(handle_, ZOL_IOCTL_BATCH, &request, sizeof request, &delivered, sizeof delivered, &returned,
                       nullptr))
    return 0;
  return delivered;
}

bool Device::Raw(const void* in, uint32_t inSize, void* out, uint32_t outSize, DWORD* returned) {
  *returned = 0;
  return DeviceIoControl(handle_, zolproto::kControlCode, const_cast<void*>(in), inSize, out, outSize, returned,
                         nullptr) != FALSE;
}

std::string RequestName(uint32_t interfaceCode, uint32_t method) {
  const zolproto::Interface* i = zolproto::FindInterface(interfaceCode);
  const zolproto::Method* m = zolproto::FindMethod(i, method);
  if (!i || !m) return "unknown " + Hex(interfaceCode) + "/" + std::to_string(method);
  return std::string(i->name) + "." + m->name;
}

// ---- COM ----

HRESULT CreateManager(REFIID iid, void** out) {
  *out = nullptr;
  return CoCreateInstance(CLSID_PluginManager, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

bool LibraryLoaded() { return GetModuleHandleA("zolproxy.dll") != nullptr; }

Sink::Sink() : arrived_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) { InitializeCriticalSection(&lock_); }

Sink::~Sink() {
  DeleteCriticalSection(&lock_);
  CloseHandle(arrived_);
}

HRESULT STDMETHODCALLTYPE Sink::QueryInterface(REFIID riid, void** ppv) {
  bool mine = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPluginNotifySink);
  *ppv = mine ? this : nullptr;
  return mine ? S_OK : E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE Sink::Notify(uint32_t first, uint32_t second, uint32_t value) {
  EnterCriticalSection(&lock_);
  notes_.push_back({first, second, value, GetCurrentThreadId()});
  LeaveCriticalSection(&lock_);
  SetEvent(arrived_);
  return S_OK;
}

std::vector<Sink::Note> Sink::Await(size_t count, DWORD ms) {
  const DWORD start = GetTickCount();
  while (Count() < count && GetTickCount() - start < ms) WaitForSingleObject(arrived_, 50);
  return Notes();
}

std::vector<Sink::Note> Sink::Notes() {
  EnterCriticalSection(&lock_);
  std::vector<Note> copy = notes_;
  LeaveCriticalSection(&lock_);
  return copy;
}

size_t Sink::Count() {
  EnterCriticalSection(&lock_);
  size_t n = notes_.size();
  LeaveCriticalSection(&lock_);
  return n;
}

// ---- processes ----

HANDLE Spawn(const std::string& arguments) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string line = std::string("\"") + self + "\" " + arguments;
  std::vector<char> writable(line.begin(), line.end());
  writable.push_back(0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  fflush(stdout);
  if (!CreateProcessA(nullptr, writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    Fail(__FILE__, __LINE__, "cannot start %s (error %lu)", line.c_str(), GetLastError());
    return nullptr;
  }
  CloseHandle(info.hThread);
  return info.hProcess;
}

DWORD Reap(HANDLE child, DWORD ms, const char* what) {
  if (!child) return DWORD(-1);
  DWORD code = DWORD(-1);
  if (WaitForSingleObject(child, ms) != WAIT_OBJECT_0) {
    Fail(__FILE__, __LINE__, "%s did not finish within %lu ms", what, ms);
    TerminateProcess(child, 99);
    WaitForSingleObject(child, 5000);
  }
  GetExitCodeProcess(child, &code);
  CloseHandle(child);
  return code;
}

HANDLE NamedEvent(const char* name) { return CreateEventA(nullptr, TRUE, FALSE, name); }

}  // namespace zolwin
