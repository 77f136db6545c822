// The proxy registry against the number of live proxies (10 to 10,000), with
// handles spread as a driver hands them out: object-table handles (a table
// index in the high word, a slot in the low word) alternating with
// pseudo-random ones. Lookups cycle over 16 live proxies spread over the
// population, first and last included.
//
//   GetPluginByValue  the public path: a reply naming a registered plug-in
//                     (the request, the handle lookup, a local reference)
//   FindProxy         the handle lookup alone
//   RemoteHandleOf    the proxy lookup alone
//   Register          N registrations and their removals, per proxy
//
// Every row should stay flat: 10,000 against 10 is the ratio to watch.
#include <benchmark/benchmark.h>

#include <unordered_set>
#include <vector>

#include "core/interface_kind.h"
#include "core/registry.h"
#include "support/report.h"
#include "support/session.h"

namespace zolbench {

namespace {

constexpr int kTargets = 16;
constexpr int kChunk = 64;
const int64_t kSizes[] = {10, 100, 1000, 10000};

Session* session;

std::vector<uint32_t> SpreadHandles(size_t n, uint32_t seed) {
  std::unordered_set<uint32_t> used = {
      0, kRootHandle, kTagHandle, kCallbackHandle, kManagerHandle, kPluginHandle, kPortHandle, kReferenceHandle};
  uint32_t x = seed;
  auto next = [&x] {  // xorshift32
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
  };
  std::vector<uint32_t> handles;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t k = uint32_t(i / 2);
    uint32_t h = i % 2 == 0 ? ((k % 13 + 1) << 16) | ((k / 13 * 4 + 4) & 0xFFFC) : next();
    while (!used.insert(h).second) h = next();
    handles.push_back(h);
  }
  return handles;
}

// N live plug-in proxies made through the library.
class Population {
 public:
  explicit Population(int64_t n) : handles_(SpreadHandles(size_t(n), 0x9E3779B9u)) {
    for (uint32_t h : handles_) plugins_.push_back(session->Plugin(h));
    for (int k = 0; k < kTargets; ++k) targets_[k] = size_t(k) * (handles_.size() - 1) / (kTargets - 1);
  }
  ~Population() {
    for (IPlugin* p : plugins_) p->Release();
  }
  uint32_t handle(int k) const { return handles_[targets_[k % kTargets]]; }
  IPlugin* plugin(int k) const { return plugins_[targets_[k % kTargets]]; }

 private:
  std::vector<uint32_t> handles_;
  std::vector<IPlugin*> plugins_;
  size_t targets_[kTargets];
};

void GetPluginByValue(benchmark::State& state) {
  Population p(state.range(0));
  session->device.SetFixed(kManagerCode, {0, 0});
  uint32_t* reply = session->device.Words();
  IPluginManager* manager = session->manager();
  IPlugin* got[kChunk];
  for (auto _ : state) {
    const double start = ThreadSeconds();
    for (int i = 0; i < kChunk; ++i) {
      reply[1] = p.handle(i);
      manager->GetPluginByValue(reply[1], &got[i]);
    }
    const double end = ThreadSeconds();
    for (int i = 0; i < kChunk; ++i)
      if (got[i] == p.plugin(i))
        got[i]->Release();
      else
        state.SkipWithError("the reply did not give the registered proxy");
    state.SetIterationTime(end - start);
  }
  state.counters["calls"] = kChunk;
  session->device.ClearFixed();
}

void FindProxy(benchmark::State& state) {
  Population p(state.range(0));
  int k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zol::FindProxy(p.handle(k++), zol::kKindPlugin));
  state.counters["calls"] = 1;
}

void RemoteHandleOf(benchmark::State& state) {
  Population p(state.range(0));
  int k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zol::RemoteHandleOf(p.plugin(k++)));
  state.counters["calls"] = 1;
}

struct FakeProxy : IUnknown {
  std::atomic<LONG> refs{1};
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

void Register(benchmark::State& state) {
  const std::vector<uint32_t> handles = SpreadHandles(size_t(state.range(0)), 0x2545F491u);
  std::vector<FakeProxy> proxies(handles.size());
  for (auto _ : state) {
    for (size_t i = 0; i < handles.size(); ++i)
      zol::RegisterProxy(handles[i], &proxies[i], IID_IPlugin, &proxies[i].refs);
    for (size_t i = 0; i < handles.size(); ++i) zol::UnregisterProxy(handles[i], &proxies[i]);
  }
  state.counters["calls"] = double(handles.size());
}

void RegisterRows() {
  using benchmark::RegisterBenchmark;
  for (int64_t n : kSizes) {
    Row(RegisterBenchmark("GetPluginByValue", GetPluginByValue))
        ->Arg(n)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    Row(RegisterBenchmark("FindProxy", FindProxy))->Arg(n);
    Row(RegisterBenchmark("RemoteHandleOf", RemoteHandleOf))->Arg(n);
    Row(RegisterBenchmark("Register", Register))->Arg(n)->Unit(benchmark::kMicrosecond);
  }
}

void Summarize(const Results& r) {
  Line("registry, ns per call (per proxy for Register) at 10 / 100 / 1,000 / 10,000 live proxies, and 10,000 : 10:");
  std::string ratios = "registry 10000/10";
  for (const char* row : {"GetPluginByValue", "FindProxy", "RemoteHandleOf", "Register"}) {
    double t[4];
    for (int i = 0; i < 4; ++i) t[i] = r.Best(std::string(row) + "/" + std::to_string(kSizes[i]));
    const std::string ratio = Ratio(t[3], t[0]);
    Line("  %-18s %10.1f %10.1f %10.1f %10.1f   %s", row, t[0] * 1e9, t[1] * 1e9, t[2] * 1e9, t[3] * 1e9,
         ratio.c_str());
    ratios += std::string(" ") + row + " " + ratio;
  }
  Ratios(ratios);
}

}  // namespace

}  // namespace zolbench

int main(int argc, char** argv) {
  zolbench::session = new zolbench::Session;
  zolbench::RegisterRows();
  int rc = zolbench::Main(argc, argv, zolbench::Summarize);
  delete zolbench::session;
  return rc;
}
