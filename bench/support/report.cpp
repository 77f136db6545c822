/*
 * Runs the registered benchmarks, prints their table and hands the collected times to the
 * program's summary. The framework passes finished runs to Reporter, which stores the successful
 * ones in Results and holds back the console rows until Finalize. Main calls summarize only after
 * that, so its lookups see every stored run. AllocationCount feeds the same path: its counter
 * travels with the run and is read back through Results::Counter.
 */
#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <vector>

#include "allocations.h"

namespace zolbench {

namespace {

double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

std::string NameOf(const benchmark::BenchmarkReporter::Run& run) {
  const auto& n = run.run_name;
  return n.args.empty() ? n.function_name : n.function_name + "/" + n.args;
}

// Every run goes to the results. The console gets one line per row, in the
// order of registration however the repetitions were interleaved: the run
// itself, or with repetitions their "min".
class Reporter : public benchmark::ConsoleReporter {
 public:
  explicit Reporter(Results& results)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), results_(results) {}

  // Nothing is printed here, because rows arriving now may still be out of order. A failed run is
  // shown even among repetitions, but its time never reaches the results.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        if (!run.error_occurred) results_.Add(run);
        if (run.repetitions <= 1 || run.error_occurred) shown_.push_back(run);
      } else if (run.aggregate_name == "min") {
        shown_.push_back(run);
      }
    }
  }

  void Finalize() override {
    // Families sort by registration, then the argument sets within each; the stable sort keeps
    // rows of the same instance in arrival order.
    std::stable_sort(shown_.begin(), shown_.end(), [](const Run& a, const Run& b) {
      return a.family_index != b.family_index ? a.family_index < b.family_index
                                              : a.per_family_instance_index < b.per_family_instance_index;
    });
    if (!shown_.empty()) ConsoleReporter::ReportRuns(shown_);
    ConsoleReporter::Finalize();
  }

 private:
  Results& results_;
  std::vector<Run> shown_;
};

}  // namespace

void Results::Add(const benchmark::BenchmarkReporter::Run& run) {
  if (run.iterations <= 0) return;
  const bool manual = run.run_name.time_type == "manual_time";
  // The accumulated time covers all iterations: 0.5 s over 1000 iterations with "calls" at 100
  // gives 0.5 / 1000 / 100 = 5 microseconds per call.
  double seconds = (manual ? run.real_accumulated_time : run.cpu_accumulated_time) / double(run.iterations);
  auto calls = run.counters.find("calls");
  if (calls != run.counters.end() && calls->second.value > 0) seconds /= calls->second.value;
  const std::string name = NameOf(run);
  auto it = best_.find(name);
  // Time and counters are replaced together, so both describe the same repetition; a tie keeps the
  // earlier one.
  if (it == best_.end() || seconds < it->second.seconds) best_[name] = {seconds, run.counters};
}

double Results::Best(const std::string& name) const {
  auto it = best_.find(name);
  return it == best_.end() ? 0 : it->second.seconds;
}

double Results::Counter(const std::string& name, const std::string& counter) const {
  auto it = best_.find(name);
  if (it == best_.end()) return 0;
  auto c = it->second.counters.find(counter);
  return c == it->second.counters.end() ? 0 : c->second.value;
}

int Main(int argc, char** argv, void (*summarize)(const Results&)) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Results results;
  Reporter reporter(results);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The table goes through std::cout and the summary through printf; flushing in between keeps
  // them in order when output is redirected.
  std::cout.flush();
  summarize(results);
  std::fflush(stdout);
  return 0;
}

void Line(const char* format, ...) {
  std::printf("summary: ");
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
}

void Ratios(const std::string& fragment) { std::printf("ratios: %s\n", fragment.c_str()); }

benchmark::internal::Benchmark* Row(benchmark::internal::Benchmark* b) { return b->ComputeStatistics("min", Min); }

std::string Ratio(double a, double b, int decimals) {
  // Results::Best answers 0 for a row that did not run, so this also prevents a division by zero.
  if (a <= 0 || b <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, a / b);
  return text;
}

void AllocationCount::Pause() {
  if (running_) total_ += ZolBenchAllocations() - start_;
  running_ = false;
}

void AllocationCount::Resume() {
  // Call this only after Pause: while counting, it would move start_ and lose the allocations
  // since the last start.
  start_ = ZolBenchAllocations();
  running_ = true;
}

void AllocationCount::Report(benchmark::State& state, double callsPerIteration) {
  // Adds the stretch still being counted to total_; after an earlier Pause it adds nothing.
  Pause();
  const double calls = double(state.iterations()) * callsPerIteration;
  state.counters["allocs/call"] = calls > 0 ? double(total_) / calls : 0;
}

}  // namespace zolbench
