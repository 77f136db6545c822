#include "channel.h"

#include <atomic>
#include <cstring>
#include <new>

#include "../lock.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace zol {

namespace {

// The library's own trace (ZOLPROXY_TRACE): the record format of the host
// layer's device trace (zolhost.h), encoded here the same way on both
// platforms, so that a session recorded on Windows decodes and replays on the
// host. Each record goes down in one write once its reply is there, one
// thread at a time (not every platform appends atomically for threads of one
// handle); its order word is taken before the request is sent.
#if defined(_WIN32)
constexpr uint32_t kRecorder = ZOL_TRACE_BY_LIBRARY_WINDOWS;
#else
constexpr uint32_t kRecorder = ZOL_TRACE_BY_LIBRARY;
#endif
constexpr uint32_t kRecordHeader = ZOL_TRACE_REQUEST_HEADER;
constexpr uint32_t kSectionHeader = ZOL_TRACE_SECTION_HEADER;
constexpr uint32_t kPathCapacity = 4096;

class TraceFile {
 public:
  // Only the variable is read here; the first request opens the file.
  TraceFile() {
#if defined(_WIN32)
    const DWORD n = GetEnvironmentVariableA("ZOLPROXY_TRACE", path_, kPathCapacity);
    wanted_ = n > 0 && n < kPathCapacity;
#else
    const char* path = getenv("ZOLPROXY_TRACE");
    wanted_ = path && *path && std::strlen(path) < kPathCapacity;
    if (wanted_) std::strcpy(path_, path);
#endif
  }
  ~TraceFile() {
#if defined(_WIN32)
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
#else
    if (fd_ >= 0) close(fd_);
#endif
  }
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  bool wanted() const { return wanted_; }

  // The order of the request about to be sent; 0 when the file cannot be written.
  uint32_t Begin() { return Open() ? order_.fetch_add(1, std::memory_order_relaxed) + 1 : 0; }

  void Record(uint32_t order, HANDLE channel, const void* request, uint32_t requestSize, uint32_t replySize,
              const void* reply, uint32_t returned, BOOL ok) {
    const uint32_t total = kRecordHeader + requestSize + returned;
    auto* record = new (std::nothrow) uint8_t[total];
    if (!record) return;
    uint32_t words[ZOL_TRACE_REQUEST_WORDS];
    words[ZOL_TRACE_REQUEST_MAGIC_WORD] = ZOL_TRACE_REQUEST_MAGIC;
    words[ZOL_TRACE_REQUEST_PROCESS] = process_;
    words[ZOL_TRACE_REQUEST_CONNECTION] = AddressWord(channel);
    words[ZOL_TRACE_REQUEST_CODE] = kControlCode;
    words[ZOL_TRACE_REQUEST_IN_SIZE] = requestSize;
    words[ZOL_TRACE_REQUEST_OUT_SIZE] = replySize;
    words[ZOL_TRACE_REQUEST_RETURNED] = returned;
    words[ZOL_TRACE_REQUEST_RESULT] = ok ? 1u : 0u;
    words[ZOL_TRACE_REQUEST_ORDER] = order;
    std::memcpy(record, words, sizeof words);  // x86: already little-endian
    if (requestSize) std::memcpy(record + kRecordHeader, request, requestSize);
    if (returned) std::memcpy(record + kRecordHeader + requestSize, reply, returned);
    {
      Locked<RecursiveLock> guard(writing_);
      Put(record, total);
    }
    delete[] record;
  }

 private:
  enum : int { kClosed, kOpening, kOpen, kFailed };

  bool Open() {
    for (;;) {
      int state = kClosed;
      if (state_.compare_exchange_strong(state, kOpening, std::memory_order_acquire)) {
#if defined(_WIN32)
        process_ = GetCurrentProcessId();
#else
        process_ = static_cast<uint32_t>(getpid());
#endif
        const bool ok = OpenFile() && PutSection();
        state_.store(ok ? kOpen : kFailed, std::memory_order_release);
        return ok;
      }
      if (state == kOpen) return true;
      if (state == kFailed) return false;
      Sleep(0);  // another thread is opening it
    }
  }

  // A process's first start truncates unless asked to append; it then asks
  // for appending itself, for a reload in this process and for its children.
  bool OpenFile() {
#if defined(_WIN32)
    char append[4] = {};
    const bool appending =
        GetEnvironmentVariableA("ZOLPROXY_TRACE_APPEND", append, sizeof append) == 1 && append[0] == '1';
    if (!appending) {
      HANDLE truncated = CreateFileA(path_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
      if (truncated == INVALID_HANDLE_VALUE) return false;
      CloseHandle(truncated);
      SetEnvironmentVariableA("ZOLPROXY_TRACE_APPEND", "1");
    }
    // Append-only access: every write lands at the end, whole.
    file_ = CreateFileA(path_, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_ != INVALID_HANDLE_VALUE;
#else
    const char* append = getenv("ZOLPROXY_TRACE_APPEND");
    const bool appending = append && std::strcmp(append, "1") == 0;
    fd_ = open(path_, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (appending ? 0 : O_TRUNC), 0644);
    if (fd_ >= 0 && !appending) setenv("ZOLPROXY_TRACE_APPEND", "1", 1);
    return fd_ >= 0;
#endif
  }

  bool PutSection() {
    auto* section = new (std::nothrow) uint8_t[kSectionHeader + kPathCapacity];
    if (!section) return false;
    DWORD name = GetModuleFileNameA(nullptr, reinterpret_cast<char*>(section + kSectionHeader), kPathCapacity);
    if (name >= kPathCapacity) name = 0;
    uint32_t words[ZOL_TRACE_SECTION_WORDS];
    words[ZOL_TRACE_SECTION_MAGIC_WORD] = ZOL_TRACE_SECTION_MAGIC;
    words[ZOL_TRACE_SECTION_PROCESS] = process_;
    words[ZOL_TRACE_SECTION_RECORDER] = kRecorder;
    words[ZOL_TRACE_SECTION_NAME_SIZE] = name;
    std::memcpy(section, words, sizeof words);
    const bool ok = Put(section, kSectionHeader + name);
    delete[] section;
    return ok;
  }

  bool Put(const void* data, uint32_t size) {
#if defined(_WIN32)
    DWORD written = 0;
    return WriteFile(file_, data, size, &written, nullptr) && written == size;
#else
    const auto* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
      const ssize_t n = write(fd_, at, size);
      if (n <= 0) return false;
      at += n;
      size -= static_cast<uint32_t>(n);
    }
    return true;
#endif
  }

  bool wanted_ = false;
  char path_[kPathCapacity] = {};
  std::atomic<int> state_{kClosed};
  std::atomic<uint32_t> order_{0};
  uint32_t process_ = 0;  // written before the file is open, read only after
  RecursiveLock writing_;
#if defined(_WIN32)
  HANDLE file_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

TraceFile trace_file;
// Read by every request: tracing is decided once, as the library loads.
const bool tracing = trace_file.wanted();

uint32_t Delivered(DWORD returned, uint32_t replySize) { return returned < replySize ? returned : replySize; }

__attribute__((noinline)) uint32_t TracedTransact(HANDLE channel, const void* request, uint32_t requestSize,
                                                  void* reply, uint32_t replySize) {
  const uint32_t order = trace_file.Begin();
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(channel, kControlCode, const_cast<void*>(request), requestSize, reply, replySize,
                                  &returned, nullptr);
  if (order)
    trace_file.Record(order, channel, request, requestSize, replySize, reply, Delivered(returned, replySize), ok);
  return ok ? Delivered(returned, replySize) : 0;
}

}  // namespace

bool OpenDriverChannel(HANDLE* channel) {
  *channel = CreateFileA(zolproto::kDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (*channel == INVALID_HANDLE_VALUE) {
    // The fallback name is opened with no access and no sharing. It needs
    // OPEN_EXISTING all the same: Windows refuses a disposition of 0 with
    // ERROR_INVALID_PARAMETER before it looks at the name.
    *channel = CreateFileA(zolproto::kFallbackDevicePath, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  return *channel != INVALID_HANDLE_VALUE;
}

bool CloseDriverChannel(HANDLE channel) {
  if (channel == INVALID_HANDLE_VALUE || channel == nullptr) return false;
  CloseHandle(channel);
  return true;
}

uint32_t Transact(HANDLE channel, const void* request, uint32_t requestSize, void* reply, uint32_t replySize) {
  if (tracing) [[unlikely]]
    return TracedTransact(channel, request, requestSize, reply, replySize);
  DWORD returned = 0;
  if (!DeviceIoControl(channel, kControlCode, const_cast<void*>(request), requestSize, reply, replySize, &returned,
                       nullptr))
    return 0;
  return returned < replySize ? returned : replySize;
}

}  // namespace zol
