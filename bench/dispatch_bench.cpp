// Notification dispatch: wait replies of 1000 entries for one advised sink,
// queued (the device answers each of the worker's waits at once), through
// the library's worker into a counting sink, against a reference loop on the
// same device: a bare wait, a walk of the entries, a direct Notify.
//
// The library row is the worker thread's CPU time from its first answered
// wait to the arrival of the wait after the last batch (support/device.h);
// the reference row is the benchmark thread's own CPU time for as many
// batches. Both are per batch.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "support/allocations.h"
#include "protocol/protocol.h"
#include "support/report.h"
#include "support/session.h"
#include "plain_sink.h"

namespace zolbench {

namespace {

constexpr uint32_t kEntries = 1000;
constexpr int kBatches = 4;  // per iteration
constexpr uint32_t kOffer = 0x18000;
constexpr uint32_t kTrailerMark = zolproto::kTrailerMagic;
constexpr uint32_t kAdviseValue = 0x5151;

class CountingSink final : public zoltest::PlainSink {
 public:
  HRESULT STDMETHODCALLTYPE Notify(uint32_t, uint32_t, uint32_t) override {
    ++count;  // read only once the gate has closed behind the worker
    return S_OK;
  }
  uint32_t count = 0;
};

Session* session;
IPlugin* plugin;
CountingSink sink;
IPluginNotifySink* target = &sink;
uint32_t cookie;

uint32_t Load(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Put(std::vector<uint8_t>& bytes, uint32_t word) {
  uint8_t b[4];
  std::memcpy(b, &word, 4);
  bytes.insert(bytes.end(), b, b + 4);
}

// Status, entry count, size; the entries (L = 4, cookie, two data words);
// the trailer: this process's tag, the mark, a spare word.
std::vector<uint8_t> WaitReply() {
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < kEntries; ++i) Put(data, 4), Put(data, cookie), Put(data, i), Put(data, ~i);
  Put(data, kTag), Put(data, kTrailerMark), Put(data, 0);
  std::vector<uint8_t> reply;
  Put(reply, 0), Put(reply, kEntries), Put(reply, uint32_t(data.size()));
  reply.insert(reply.end(), data.begin(), data.end());
  return reply;
}

void Setup() {
  session = new Session;
  plugin = session->Plugin(kPluginHandle);
  if (FAILED(plugin->AdviseSink(&sink, kAdviseValue, &cookie)) || !cookie) Die("AdviseSink failed");
  session->device.SetWaitReply(WaitReply());
  if (!session->device.AwaitWorker()) Die("the worker never waited");
  session->device.Pass(1);
  if (sink.count != kEntries) Die("a batch did not reach the sink");
}

void Teardown() {
  plugin->UnadviseSink(cookie);
  plugin->Release();
  delete session;
}

void Library(benchmark::State& state) {
  uint32_t allocations = 0;
  for (auto _ : state) {
    const uint32_t before = sink.count, allocated = ZolBenchAllocations();
    state.SetIterationTime(session->device.Pass(kBatches));
    allocations += ZolBenchAllocations() - allocated;
    if (sink.count - before != kBatches * kEntries) state.SkipWithError("entries went missing");
  }
  state.counters["calls"] = kBatches;
  state.counters["allocs/batch"] = double(allocations) / (double(state.iterations()) * kBatches);
}

// What a client reading the driver itself would do, bounded the same way.
void Reference(benchmark::State& state) {
  HANDLE channel = OpenChannel();
  std::vector<uint8_t> request(20 + kOffer, 0), reply(12 + kOffer);
  const uint32_t header[5] = {kCallbackCode, 3, kReferenceHandle, 0, kOffer};
  std::memcpy(request.data(), header, sizeof header);
  const uint32_t before = sink.count;
  const uint32_t allocated = ZolBenchAllocations();
  for (auto _ : state) {
    const double start = ThreadSeconds();
    for (int b = 0; b < kBatches; ++b) {
      DWORD returned = 0;
      if (!DeviceIoControl(channel, kControlCode, request.data(), DWORD(request.size()), reply.data(),
                           DWORD(reply.size()), &returned, nullptr) ||
          returned < 12)
        continue;
      const uint8_t* data = reply.data() + 12;
      const uint32_t entries = Load(reply.data() + 4), size = Load(reply.data() + 8);
      if (HRESULT(Load(reply.data())) < 0 || size < 12 || size > kOffer || returned - 12 < size) continue;
      const uint8_t* trailer = data + size - 12;
      if (Load(trailer + 4) != kTrailerMark || (Load(trailer) & 0xFFFF) != kTag) continue;
      const uint32_t end = size - 12;
      uint32_t at = 0;
      for (uint32_t n = 0; n < entries && end - at >= 12; ++n) {
        const uint32_t length = Load(data + at);
        if (length > end - at - 12) break;
        if (Load(data + at + 4) == cookie) target->Notify(Load(data + at + 8), Load(data + at + 12), kAdviseValue);
        at += length + 12;
      }
    }
    state.SetIterationTime(ThreadSeconds() - start);
  }
  if (sink.count - before != uint32_t(state.iterations()) * kBatches * kEntries)
    state.SkipWithError("entries went missing");
  const uint32_t allocations = ZolBenchAllocations() - allocated;  // before the counters take memory
  state.counters["calls"] = kBatches;
  state.counters["allocs/batch"] = double(allocations) / (double(state.iterations()) * kBatches);
  CloseHandle(channel);
}

void Summarize(const Results& r) {
  const double library = r.Best("Dispatch/library"), reference = r.Best("Dispatch/reference");
  Line(
      "dispatch of queued %u-entry wait replies to one advised sink, us per batch (CPU time of the thread "
      "dispatching):",
      kEntries);
  Line("  library %.1f  reference %.1f  library/reference %s  allocations per batch %g", library * 1e6, reference * 1e6,
       Ratio(library, reference).c_str(), r.Counter("Dispatch/library", "allocs/batch"));
  Ratios("dispatch library/reference " + Ratio(library, reference));
}

}  // namespace

}  // namespace zolbench

int main(int argc, char** argv) {
  using namespace zolbench;
  Setup();
  Row(benchmark::RegisterBenchmark("Dispatch/library", Library))->UseManualTime()->Unit(benchmark::kMicrosecond);
  Row(benchmark::RegisterBenchmark("Dispatch/reference", Reference))->UseManualTime()->Unit(benchmark::kMicrosecond);
  int rc = Main(argc, argv, Summarize);
  Teardown();
  return rc;
}
