// The notification service against the number of advises the process holds
// (10, 1,000 and 100,000, all on one plug-in proxy), with the benchmark
// device answering every request at once:
//
//   Advise          AdviseSink of one more (its UnadviseSink untimed)
//   Unadvise        UnadviseSink of that one (its AdviseSink untimed)
//   Release         the last Release of a proxy with no advise
//   ReleaseAdvised  the last Release of a proxy with one advise left on it
//   Deliver         one-entry wait replies through the worker, per entry
//                   (the worker's CPU time, support/device.h)
//
// Every row should stay flat: 100,000 against 10 is the ratio to watch. The
// worker's wait is let through once per 256 calls (untimed), as replies
// come in a live process: cookies withdrawn while a wait is out are taken
// again only after its reply.
//
// Then, on their own: how long an UnadviseSink that waits for a running
// Notify of its advise (a 50 us one) takes to return after the Notify ends,
// and what advise/unadvise cycles leave behind, with and without a reply.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "protocol/protocol.h"
#include "support/report.h"
#include "support/session.h"
#include "plain_sink.h"

namespace zolbench {

namespace {

constexpr uint32_t kTrailerMark = zolproto::kTrailerMagic;
constexpr int kPassEvery = 256;
const int64_t kSizes[] = {10, 1000, 100000};

class Sink final : public zoltest::PlainSink {
 public:
  HRESULT STDMETHODCALLTYPE Notify(uint32_t, uint32_t, uint32_t) override {
    calls.fetch_add(1, std::memory_order_relaxed);
    if (spin_ns) {
      started.store(true, std::memory_order_release);
      const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(spin_ns);
      while (std::chrono::steady_clock::now() < until) {
      }
      ended_at.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
    }
    return S_OK;
  }
  std::atomic<uint32_t> calls{0};
  int64_t spin_ns = 0;
  std::atomic<bool> started{false};
  std::atomic<int64_t> ended_at{0};
};

Session* session;
IPlugin* plugin;
Sink sink;
std::vector<uint32_t> held;  // the advises standing
uint32_t next_handle = 0x00500000;

void Put(std::vector<uint8_t>& bytes, uint32_t word) {
  uint8_t b[4];
  std::memcpy(b, &word, 4);
  bytes.insert(bytes.end(), b, b + 4);
}

// Status, count, size, the entries (L = 4, cookie, two words), the trailer.
std::vector<uint8_t> WaitReply(const std::vector<uint32_t>& cookies) {
  std::vector<uint8_t> data;
  for (uint32_t c : cookies) Put(data, 4), Put(data, c), Put(data, 1), Put(data, 2);
  Put(data, kTag), Put(data, kTrailerMark), Put(data, 0);
  std::vector<uint8_t> reply;
  Put(reply, 0), Put(reply, uint32_t(cookies.size())), Put(reply, uint32_t(data.size()));
  reply.insert(reply.end(), data.begin(), data.end());
  return reply;
}

// One empty reply: cookies held back for the wait that was out are free again.
void LetAReplyThrough() {
  session->device.SetWaitReply(WaitReply({}));
  session->device.Pass(1);
}

void Hold(int64_t n) {
  while (int64_t(held.size()) < n) {
    uint32_t cookie = 0;
    if (FAILED(plugin->AdviseSink(&sink, 1, &cookie)) || !cookie) Die("AdviseSink failed");
    held.push_back(cookie);
    if (held.size() % kPassEvery == 0) LetAReplyThrough();
  }
  while (int64_t(held.size()) > n) {
    plugin->UnadviseSink(held.back());
    held.pop_back();
  }
  LetAReplyThrough();
}

template <class Step>
void Timed(benchmark::State& state, Step step) {
  Hold(state.range(0));
  int n = 0;
  for (auto _ : state) {
    state.SetIterationTime(step());
    if (++n % kPassEvery == 0) LetAReplyThrough();
  }
  LetAReplyThrough();
}

template <class F>
double CpuSeconds(F f) {
  const double start = ThreadSeconds();
  f();
  return ThreadSeconds() - start;
}

void Advise(benchmark::State& state) {
  Timed(state, [] {
    uint32_t cookie = 0;
    const double t = CpuSeconds([&] { plugin->AdviseSink(&sink, 2, &cookie); });
    plugin->UnadviseSink(cookie);
    return t;
  });
}

void Unadvise(benchmark::State& state) {
  Timed(state, [] {
    uint32_t cookie = 0;
    plugin->AdviseSink(&sink, 2, &cookie);
    return CpuSeconds([&] { plugin->UnadviseSink(cookie); });
  });
}

void Release(benchmark::State& state) {
  Timed(state, [] {
    IPlugin* p = session->Plugin(next_handle++);
    return CpuSeconds([&] { p->Release(); });
  });
}

void ReleaseAdvised(benchmark::State& state) {
  Timed(state, [] {
    IPlugin* p = session->Plugin(next_handle++);
    uint32_t cookie = 0;
    p->AdviseSink(&sink, 3, &cookie);
    return CpuSeconds([&] { p->Release(); });
  });
}

// Replies of one entry each for an advise among the N, spread over them.
void Deliver(benchmark::State& state) {
  Hold(state.range(0));
  constexpr int kWaits = 64;
  size_t k = 0;
  for (auto _ : state) {
    const uint32_t before = sink.calls;
    session->device.SetWaitReply(WaitReply({held[k++ * 7919 % held.size()]}));
    state.SetIterationTime(session->device.Pass(kWaits) / kWaits);
    if (sink.calls - before != kWaits) state.SkipWithError("entries went missing");
  }
  LetAReplyThrough();
}

void Register(const char* name, void (*f)(benchmark::State&)) {
  auto* b = Row(benchmark::RegisterBenchmark(name, f))->UseManualTime()->Unit(benchmark::kMicrosecond);
  for (int64_t n : kSizes) b->Arg(n);
}

// The UnadviseSink that waits for a running Notify: how long after the
// Notify's end it returns (wall time, median of the runs).
double UnadviseAfterNotify(int runs) {
  std::vector<double> late;
  for (int i = 0; i < runs; ++i) {
    uint32_t cookie = 0;
    if (FAILED(plugin->AdviseSink(&sink, 4, &cookie))) Die("AdviseSink failed");
    sink.spin_ns = 50000;
    sink.started = false;
    session->device.SetWaitReply(WaitReply({cookie}));
    std::thread pass([] { session->device.Pass(1); });
    while (!sink.started.load(std::memory_order_acquire)) {
    }
    plugin->UnadviseSink(cookie);
    const int64_t returned = std::chrono::steady_clock::now().time_since_epoch().count();
    pass.join();
    sink.spin_ns = 0;
    late.push_back(double(returned - sink.ended_at.load()) * 1e-9);
  }
  std::sort(late.begin(), late.end());
  return late[late.size() / 2];
}

// Heap bytes in use, mapped blocks included (the host heap and operator new
// both end in malloc).
int64_t HeapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return int64_t(m.uordblks + m.hblkhd);
}

// Advise/unadvise cycles with the worker's wait out all along: the cookies
// the cycles got and the heap bytes still held, before a reply and after.
struct Cycles {
  uint32_t firstCookie, lastCookie, lastAfterReply;
  int64_t bytesHeld, bytesAfterReply;
};

Cycles AdviseCycles(int cycles) {
  Hold(0);
  Cycles c{};
  const int64_t bytes = HeapBytes();
  for (int i = 0; i < cycles; ++i) {
    uint32_t cookie = 0;
    plugin->AdviseSink(&sink, 5, &cookie);
    plugin->UnadviseSink(cookie);
    if (i == 0) c.firstCookie = cookie;
    c.lastCookie = cookie;
  }
  c.bytesHeld = HeapBytes() - bytes;
  LetAReplyThrough();
  c.bytesAfterReply = HeapBytes() - bytes;
  uint32_t cookie = 0;
  plugin->AdviseSink(&sink, 5, &cookie);
  plugin->UnadviseSink(cookie);
  c.lastAfterReply = cookie;
  return c;
}

void Summarize(const Results& r) {
  Line("advises held: 10 / 1,000 / 100,000, us per call (CPU time), and 100,000 against 10:");
  std::string ratios;
  for (const char* row : {"Advise", "Unadvise", "Release", "ReleaseAdvised", "Deliver"}) {
    const std::string base = row;
    const double a = r.Best(base + "/10"), b = r.Best(base + "/1000"), c = r.Best(base + "/100000");
    Line("  %-15s %8.2f %8.2f %8.2f   %s", row, a * 1e6, b * 1e6, c * 1e6, Ratio(c, a).c_str());
    ratios += " " + base + " " + Ratio(c, a);
  }
  Ratios("advises 100000/10" + ratios);
}

}  // namespace

}  // namespace zolbench

int main(int argc, char** argv) {
  using namespace zolbench;
  session = new Session;
  plugin = session->Plugin(kPluginHandle);
  if (!session->device.AwaitWorker()) {
    uint32_t cookie = 0;  // the worker starts with the first advise
    plugin->AdviseSink(&sink, 1, &cookie);
    plugin->UnadviseSink(cookie);
    if (!session->device.AwaitWorker()) Die("the worker never waited");
  }
  Register("Advise", Advise);
  Register("Unadvise", Unadvise);
  Register("Release", Release);
  Register("ReleaseAdvised", ReleaseAdvised);
  Register("Deliver", Deliver);
  // On the table as a fresh process has it.
  const Cycles c = AdviseCycles(10000);
  int rc = Main(argc, argv, Summarize);
  const double late = UnadviseAfterNotify(21);
  std::printf("summary: UnadviseSink waiting for a running 50 us Notify returns %.1f us after its end (median of 21)\n",
              late * 1e6);
  std::printf(
      "summary: 10,000 advise/unadvise cycles with the wait out: cookies %u..%u, %lld heap bytes kept; after one "
      "reply: %lld bytes kept, the next cycle's cookie %u\n",
      c.firstCookie, c.lastCookie, static_cast<long long>(c.bytesHeld), static_cast<long long>(c.bytesAfterReply),
      c.lastAfterReply);
  Hold(0);
  plugin->Release();
  delete session;
  return rc;
}
