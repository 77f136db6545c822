/*
 * The device trace: one record per DeviceIoControl on an installed device,
 * written whole and flushed under a lock so that concurrent calls never
 * interleave and a crash loses at most the record being written. A request's
 * order is taken before the device sees it and written with its reply, so a
 * held wait keeps the place it was sent at. The layout is documented in
 * zolhost.h.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "internal.h"

namespace zolhost {

namespace {

struct Trace {
  std::mutex lock;
  bool configured = false; /* the environment was read or ZolHostTraceFile called */
  FILE* file = nullptr;
  uint32_t order = 0; /* the last order handed out in this section */
};

/* Lets untraced calls skip the lock: -1 not configured yet, 0 off, 1 on. */
std::atomic<int> traceMode{-1};

Trace& trace() {
  static Trace* t = new Trace;
  return *t;
}

void PutWord(std::vector<unsigned char>& record, uint32_t word) {
  unsigned char bytes[4] = {(unsigned char)word, (unsigned char)(word >> 8), (unsigned char)(word >> 16),
                            (unsigned char)(word >> 24)};
  record.insert(record.end(), bytes, bytes + 4);
}

void PutBytes(std::vector<unsigned char>& record, const void* data, uint32_t size) {
  if (data)
    record.insert(record.end(), (const unsigned char*)data, (const unsigned char*)data + size);
  else
    record.insert(record.end(), size, 0);
}

void Write(Trace& t, const std::vector<unsigned char>& record) {
  fwrite(record.data(), 1, record.size(), t.file);
  fflush(t.file);
}

void StartSection(Trace& t) {
  char program[4096];
  ssize_t n = readlink("/proc/self/exe", program, sizeof program);
  uint32_t size = n > 0 ? uint32_t(n) : 0;
  std::vector<unsigned char> record;
  for (uint32_t word : {ZOLHOST_TRACE_SECTION_MAGIC, uint32_t(getpid()), ZOLHOST_TRACE_BY_HOST, size})
    PutWord(record, word);
  PutBytes(record, program, size);
  Write(t, record);
  t.order = 0;
}

/* `inherited`: the path came from the environment, so this process's
   later starts and its children append to what this one began. */
void Reopen(Trace& t, const char* path, bool inherited) {
  if (t.file) fclose(t.file);
  t.file = nullptr;
  if (path && *path) {
    const char* append = getenv("ZOLHOST_TRACE_APPEND");
    bool appending = append && strcmp(append, "1") == 0;
    t.file = fopen(path, appending ? "ab" : "wb");
    if (t.file && inherited && !appending) setenv("ZOLHOST_TRACE_APPEND", "1", 1);
  }
  if (t.file) StartSection(t);
  t.configured = true;
  traceMode.store(t.file ? 1 : 0, std::memory_order_release);
}

}  // namespace

uint32_t TraceOrder() {
  if (traceMode.load(std::memory_order_acquire) == 0) return 0;
  Trace& t = trace();
  std::lock_guard<std::mutex> guard(t.lock);
  if (!t.configured) Reopen(t, getenv("ZOLHOST_TRACE"), true);
  return t.file ? ++t.order : 0;
}

void TraceControl(uint32_t order, uint32_t serial, uint32_t code, const void* in, uint32_t inSize, uint32_t outSize,
                  const void* out, uint32_t bytesReturned, int result) {
  if (order == 0) return;
  Trace& t = trace();
  std::lock_guard<std::mutex> guard(t.lock);
  if (!t.file) return;
  std::vector<unsigned char> record;
  record.reserve(36 + inSize + bytesReturned);
  for (uint32_t word :
       {ZOLHOST_TRACE_MAGIC, uint32_t(getpid()), serial, code, inSize, outSize, bytesReturned, uint32_t(result), order})
    PutWord(record, word);
  PutBytes(record, in, inSize);
  PutBytes(record, out, bytesReturned);
  Write(t, record);
}

}  // namespace zolhost

void ZolHostTraceFile(const char* path) {
  zolhost::Guarded<int>(0, [&]() -> int {
    zolhost::Trace& t = zolhost::trace();
    std::lock_guard<std::mutex> guard(t.lock);
    zolhost::Reopen(t, path, false);
    return 0;
  });
}
