// Fixed-size operations through the proxy, each against the bare
// DeviceIoControl of the same bytes and against the floor (a hand-written
// stub, support/floor.h), on a device that answers at once with a fixed
// reply. The ratios are what the proxy layer itself costs.
//
// GetPortA answers the registered port proxy: the proxy's path is the call,
// the lookup and a local reference. Each iteration times a chunk of calls
// and gives the references back outside the timed part.
#include <benchmark/benchmark.h>

#include "support/device.h"
#include "support/fixed_calls.h"
#include "support/floor.h"
#include "support/report.h"

namespace zolbench {

namespace {

// Two clock reads bracket each chunk, so their cost is spread over 256 calls instead of weighing
// on a single one.
constexpr int kChunk = 256;

// Searches by content, and the reference stays valid because kForms has static storage. An unknown
// name ends in Die. Callers do this before their timed loops, so the string compares do not reach
// a measured row.
const Form& FormOf(const char* name) {
  for (const Form& f : kForms)
    if (std::string(f.name) == name) return f;
  Die("no such operation");
}

// One call per iteration, written out (no indirection the proxy call does
// not have).
template <class Call>
void Each(benchmark::State& state, const char* name, Call call) {
  // Has to come before the loop: it installs the fixed reply, without which the device would
  // decode each request through its switch and the row would time that as well.
  Answer(FormOf(name));
  AllocationCount allocations;
  for (auto _ : state) benchmark::DoNotOptimize(call());
  allocations.Report(state);
  state.counters["calls"] = 1;
  // Puts the device back on its switch, so later requests of the plug-in code are not met with
  // this operation's prepared words.
  fixed.session->device.ClearFixed();
}

// Request is deduced as an array type, so sizeof request is the whole request in bytes, 12 for the
// three words of signal_request. A pointer parameter would give the size of the pointer instead.
template <class Request>
void Bare(benchmark::State& state, const char* name, Request& request, DWORD replySize) {
  Answer(FormOf(name));
  AllocationCount allocations;
  for (auto _ : state) {
    DWORD returned = 0;
    benchmark::DoNotOptimize(DeviceIoControl(fixed.channel, kControlCode, request, sizeof request, bare_reply,
                                             replySize, &returned, nullptr));
  }
  allocations.Report(state);
  state.counters["calls"] = 1;
  fixed.session->device.ClearFixed();
}

// GetPortA: chunks of calls timed by the thread's CPU clock.
template <class Call>
void Chunks(benchmark::State& state, Call call) {
  Answer(FormOf("GetPortA"));
  IPluginPort* got[kChunk] = {};
  AllocationCount allocations;
  for (auto _ : state) {
    // Counting is resumed for the calls and paused before the releases, so the allocation figure
    // covers the same stretch as the time.
    allocations.Resume();
    const double start = ThreadSeconds();
    for (int i = 0; i < kChunk; ++i) call(&got[i]);
    const double end = ThreadSeconds();
    allocations.Pause();
    // Only the proxy form fills the slots; floor and bare leave them null and pass through here
    // untouched. A wrong proxy marks the run as failed but is still released, and each slot is
    // null again before the next chunk.
    for (IPluginPort*& p : got) {
      if (p && p != fixed.port) state.SkipWithError("GetPortA did not answer the registered proxy");
      if (p) p->Release(), p = nullptr;
    }
    // Counts only because the GetPortA rows are registered with UseManualTime; the benchmark
    // library's own timing would take in the releases too.
    state.SetIterationTime(end - start);
  }
  allocations.Report(state, kChunk);
  state.counters["calls"] = kChunk;
  fixed.session->device.ClearFixed();
}

// Row names have to stay the form's name, a slash, and proxy, floor or bare, because Summarize
// builds the same strings to find the results. The lambdas capture nothing and read the global
// fixed when they run, so registering touches no session.
void Register() {
  using benchmark::RegisterBenchmark;
  using benchmark::State;
  Row(RegisterBenchmark("SignalA/proxy", [](State& s) { Each(s, "SignalA", [] { return fixed.plugin->SignalA(); }); }));
  Row(RegisterBenchmark("SignalA/floor", [](State& s) {
    Each(s, "SignalA", [] { return FloorSignalA(fixed.channel, kPluginHandle); });
  }));
  Row(RegisterBenchmark("SignalA/bare", [](State& s) { Bare(s, "SignalA", signal_request, kSignalAReply); }));

  Row(RegisterBenchmark("ExchangeFourWords/proxy", [](State& s) {
    Each(s, "ExchangeFourWords", [] { return fixed.plugin->ExchangeFourWords(&fixed.four); });
  }));
  Row(RegisterBenchmark("ExchangeFourWords/floor", [](State& s) {
    Each(s, "ExchangeFourWords", [] { return FloorExchangeFourWords(fixed.channel, kPluginHandle, &fixed.four); });
  }));
  Row(RegisterBenchmark("ExchangeFourWords/bare",
                        [](State& s) { Bare(s, "ExchangeFourWords", four_request, kFourWordsReply); }));

  Row(RegisterBenchmark("ExchangePluginBlock/proxy", [](State& s) {
    Each(s, "ExchangePluginBlock", [] { return fixed.plugin->ExchangePluginBlock(&fixed.block); });
  }));
  Row(RegisterBenchmark("ExchangePluginBlock/floor", [](State& s) {
    Each(s, "ExchangePluginBlock", [] { return FloorExchangePluginBlock(fixed.channel, kPluginHandle, &fixed.block); });
  }));
  Row(RegisterBenchmark("ExchangePluginBlock/bare",
                        [](State& s) { Bare(s, "ExchangePluginBlock", block_request, kPluginBlockReply); }));

  Row(RegisterBenchmark("GetPortA/proxy", [](State& s) {
    Chunks(s, [](IPluginPort** port) { fixed.plugin->GetPortA(0, port); });
  }))->UseManualTime();
  Row(RegisterBenchmark("GetPortA/floor", [](State& s) {
    // The floor yields a plain handle rather than a proxy, so there is no reference to give back
    // and the slot argument is ignored.
    Chunks(s, [](IPluginPort**) {
      uint32_t port;
      FloorGetPortA(fixed.channel, kPluginHandle, 0, &port);
      benchmark::DoNotOptimize(port);
    });
  }))->UseManualTime();
  Row(RegisterBenchmark("GetPortA/bare", [](State& s) {
    Chunks(s, [](IPluginPort**) {
      DWORD returned = 0;
      DeviceIoControl(fixed.channel, kControlCode, port_request, sizeof port_request, bare_reply, kGetPortReply,
                      &returned, nullptr);
    });
  }))->UseManualTime();
}

void Summarize(const Results& r) {
  Line("fixed-size calls, ns per call (best repetition, thread CPU time), heap allocations per proxy call:");
  std::string ratios = "proxy/floor";
  double allocations = 0;
  for (const Form& f : kForms) {
    const std::string name = f.name;
    const double proxy = r.Best(name + "/proxy"), floor = r.Best(name + "/floor"), bare = r.Best(name + "/bare");
    const double allocs = r.Counter(name + "/proxy", "allocs/call");
    // Keeps the highest form rather than a sum or mean: counts of 0, 0, 1 and 0 per call give 1.
    allocations = allocs > allocations ? allocs : allocations;
    Line("  %-20s proxy %7.1f  floor %7.1f  bare %7.1f   proxy/floor %5s  proxy/bare %5s  allocs/call %g", f.name,
         proxy * 1e9, floor * 1e9, bare * 1e9, Ratio(proxy, floor).c_str(), Ratio(proxy, bare).c_str(), allocs);
    ratios += " " + name + " " + Ratio(proxy, floor);
  }
  // The fixed text takes 19 characters and %g at most 13, so 48 bytes hold both and the
  // terminator.
  char text[48];
  std::snprintf(text, sizeof text, "; allocations/call %g", allocations);
  Ratios(ratios + text);
}

}  // namespace

}  // namespace zolbench

// Setup precedes Main because the benchmarks reach the session, plug-in and channel through fixed;
// teardown waits until Main has returned.
int main(int argc, char** argv) {
  zolbench::SetUpFixed();
  zolbench::Register();
  int rc = zolbench::Main(argc, argv, zolbench::Summarize);
  zolbench::TearDownFixed();
  return rc;
}
