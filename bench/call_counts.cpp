// Instruction counts of the fixed-size operations, for callgrind
// (scripts/bench --callgrind). Each form of each operation makes `calls`
// calls between a zeroing and a dump of callgrind's counters; the dump is
// named "<operation>/<form>", so a dump's total divided by `calls` is the
// instructions per call. Outside valgrind the requests do nothing and the
// program just makes the calls.
//
//   call_counts [calls]
#include <valgrind/callgrind.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/fixed_calls.h"

using namespace zolbench;

namespace {

void Measure(const Form& f, const char* form, void (*call)(const Form&, IPluginPort**), int calls) {
  std::vector<IPluginPort*> kept(size_t(calls), nullptr);
  auto release = [&kept] {
    for (IPluginPort*& p : kept)
      if (p) p->Release(), p = nullptr;
  };
  for (int i = 0; i < 16 && i < calls; ++i) call(f, &kept[size_t(i)]);  // first calls bind symbols, warm caches
  release();
  const std::string name = std::string(f.name) + "/" + form;
  CALLGRIND_ZERO_STATS;
  for (int i = 0; i < calls; ++i) call(f, &kept[size_t(i)]);
  CALLGRIND_DUMP_STATS_AT(name.c_str());
  release();
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (calls <= 0) Die("usage: call_counts [calls]");
  SetUpFixed();
  for (const Form& f : kForms) {
    Answer(f);
    Measure(
        f, "proxy", [](const Form& f, IPluginPort** port) { f.proxy(port); }, calls);
    Measure(
        f, "floor", [](const Form& f, IPluginPort**) { f.floor(); }, calls);
    Measure(
        f, "bare", [](const Form& f, IPluginPort**) { f.bare(); }, calls);
  }
  fixed.session->device.ClearFixed();
  TearDownFixed();
  return 0;
}
