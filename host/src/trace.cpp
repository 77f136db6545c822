/*
 * The device trace: one record per DeviceIoControl on an installed device,
 * appended and flushed as a whole under a lock so that concurrent calls
 * never interleave and a crash loses at most the record being written.
 * The record layout is documented in zolhost.h.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "internal.h"

namespace zolhost {

namespace {

struct Trace {
    std::mutex lock;
    bool configured = false; /* the environment was read or ZolHostTraceFile called */
    FILE *file = nullptr;
};

/* Lets untraced calls skip the lock: -1 not configured yet, 0 off, 1 on. */
std::atomic<int> traceMode{-1};

Trace &trace()
{
    static Trace *t = new Trace;
    return *t;
}

void Reopen(Trace &t, const char *path)
{
    if (t.file)
        fclose(t.file);
    t.file = (path && *path) ? fopen(path, "ab") : nullptr;
    t.configured = true;
    traceMode.store(t.file ? 1 : 0, std::memory_order_release);
}

void PutWord(std::vector<unsigned char> &record, uint32_t word)
{
    unsigned char bytes[4] = {
        (unsigned char)word, (unsigned char)(word >> 8), (unsigned char)(word >> 16), (unsigned char)(word >> 24)};
    record.insert(record.end(), bytes, bytes + 4);
}

void PutBytes(std::vector<unsigned char> &record, const void *data, uint32_t size)
{
    if (data)
        record.insert(record.end(), (const unsigned char *)data, (const unsigned char *)data + size);
    else
        record.insert(record.end(), size, 0);
}

}  // namespace

void TraceControl(uint32_t serial, uint32_t code, const void *in, uint32_t inSize, uint32_t outSize,
                  const void *out, uint32_t bytesReturned, int result)
{
    if (traceMode.load(std::memory_order_acquire) == 0)
        return;
    Trace &t = trace();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!t.configured)
        Reopen(t, getenv("ZOLHOST_TRACE"));
    if (!t.file)
        return;
    std::vector<unsigned char> record;
    record.reserve(28 + inSize + bytesReturned);
    for (uint32_t word : {ZOLHOST_TRACE_MAGIC, serial, code, inSize, outSize, bytesReturned, uint32_t(result)})
        PutWord(record, word);
    PutBytes(record, in, inSize);
    PutBytes(record, out, bytesReturned);
    fwrite(record.data(), 1, record.size(), t.file);
    fflush(t.file);
}

}  // namespace zolhost

void ZolHostTraceFile(const char *path)
{
    zolhost::Guarded<int>(0, [&]() -> int {
        zolhost::Trace &t = zolhost::trace();
        std::lock_guard<std::mutex> guard(t.lock);
        zolhost::Reopen(t, path);
        return 0;
    });
}
