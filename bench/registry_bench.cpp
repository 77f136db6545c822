// Registry lookups against the number of live proxies. The indexed lookups
// should stay flat from 10 to 10,000 entries; the plain walk over the same
// insertion-ordered list (what a registry without an index would do) grows
// with the count, which is the ratio this benchmark exists to show.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/interface_kind.h"
#include "core/object_list.h"
#include "core/registry.h"
#include "include/zolproxy.h"

namespace {

struct FakeProxy : IUnknown {
  LONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// N registered proxies; lookups aim at the last one, the worst case of a walk.
class Population {
 public:
  explicit Population(int n) : proxies_(n) {
    for (int i = 0; i < n; ++i) zol::RegisterProxy(0x1000 + i, &proxies_[i], IID_IPlugin, &proxies_[i].refs);
  }
  ~Population() {
    for (size_t i = 0; i < proxies_.size(); ++i) zol::UnregisterProxy(0x1000 + uint32_t(i), &proxies_[i]);
  }
  FakeProxy& last() { return proxies_.back(); }
  uint32_t lastHandle() const { return 0x1000 + uint32_t(proxies_.size() - 1); }

 private:
  std::vector<FakeProxy> proxies_;
};

void BM_FindProxy(benchmark::State& state) {
  Population p(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zol::FindProxy(p.lastHandle(), zol::kKindPlugin));
}

void BM_FindProxyByHandle(benchmark::State& state) {
  Population p(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zol::FindProxyByHandle(p.lastHandle()));
}

void BM_RemoteHandleOf(benchmark::State& state) {
  Population p(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zol::RemoteHandleOf(&p.last()));
}

// The baseline: a search from the head of an ObjectList of the same entries.
void BM_WalkBaseline(benchmark::State& state) {
  struct Entry {
    uint32_t handle;
    int32_t kind;
  };
  std::vector<Entry> entries(size_t(state.range(0)));
  zol::ObjectList list;
  list.Initialize();
  for (size_t i = 0; i < entries.size(); ++i) entries[i] = {0x1000 + uint32_t(i), 3}, list.Append(&entries[i]);
  const uint32_t wanted = 0x1000 + uint32_t(entries.size() - 1);
  for (auto _ : state) {
    Entry* found = nullptr;
    for (list.MoveFirst(); !list.AtEnd(); list.MoveNext()) {
      auto* e = static_cast<Entry*>(list.Current());
      if (e->handle == wanted && e->kind == 3) {
        found = e;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  list.Teardown();
}

BENCHMARK(BM_FindProxy)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_FindProxyByHandle)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_RemoteHandleOf)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_WalkBaseline)->RangeMultiplier(10)->Range(10, 10000);

}  // namespace

BENCHMARK_MAIN();
