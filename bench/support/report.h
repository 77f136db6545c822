// What every benchmark program shares: the console table, then a summary of
// ratios computed from the runs of the same process.
//
// A run's time per call is the CPU time of the thread that does the work
// (the framework's thread CPU time, or a manual time the benchmark measured
// the same way), divided by its "calls" counter when it has one (rows that
// time a chunk of calls). Over repetitions the smallest is kept: on a shared
// machine other work only ever adds time. In the console, a manual-time
// row's Time is that measured time per iteration (a chunk), its CPU column
// the whole iteration with its untimed part.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace zolbench {

class Results {
 public:
  // Seconds per call of the named run ("Function/args"); 0 when it did not run.
  double Best(const std::string& name) const;
  // A counter of that run (from its fastest repetition); 0 when missing.
  double Counter(const std::string& name, const std::string& counter) const;
  bool Has(const std::string& name) const { return best_.count(name) != 0; }

  void Add(const benchmark::BenchmarkReporter::Run& run);

 private:
  struct Best_ {
    double seconds;
    benchmark::UserCounters counters;
  };
  std::map<std::string, Best_> best_;
};

// Runs the program's benchmarks, then `summarize`, which prints with Line.
int Main(int argc, char** argv, void (*summarize)(const Results&));

// "summary: ..." lines, and the one "ratios: ..." fragment of this program
// that scripts/bench joins with the others into its final line.
void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Ratios(const std::string& fragment);

// Every row: with the "min" statistic the console shows over repetitions.
benchmark::internal::Benchmark* Row(benchmark::internal::Benchmark* b);

// A ratio for printing: "-" when either side is missing.
std::string Ratio(double a, double b, int decimals = 2);

// Heap allocations of the whole process during a loop, per call, as the
// counter "allocs/call". Meant for loops where no other thread is busy.
class AllocationCount {
 public:
  AllocationCount() { Resume(); }
  // Untimed parts of a loop are left out.
  void Pause();
  void Resume();
  void Report(benchmark::State& state, double callsPerIteration = 1);

 private:
  uint32_t start_ = 0, total_ = 0;
  bool running_ = false;
};

}  // namespace zolbench
