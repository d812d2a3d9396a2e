// The cost of one Glicko-2 update with a single result, beside a reference loop of one
// std::exp and one std::log in the same run; the ratio of the two, printed at the end,
// compares across machines where raw times do not.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "glicko/calculator.h"
#include "glicko/rating.h"

namespace {

void BM_UpdateRatingOneResult(benchmark::State& state) {
  const glicko::Glicko2Calculator calculator;
  glicko::GlickoRating player{1500.0, 200.0, 0.06};
  std::pair<glicko::GlickoRating, double> result[] = {{{1550.0, 100.0, 0.06}, 1.0810956417872526}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(player);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(calculator.update_rating(player, result));
  }
}
BENCHMARK(BM_UpdateRatingOneResult);

void BM_ReferenceExpLog(benchmark::State& state) {
  double x = 0.0036;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(std::log(std::exp(x) + 1.0));
  }
}
BENCHMARK(BM_ReferenceExpLog);

// Prints as usual and keeps each benchmark's last time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, as the library's own default reporter does.
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        nanoseconds_[run.run_name.function_name] = run.GetAdjustedCPUTime();
      }
    }
  }

  void print_ratio() const {
    const auto update = nanoseconds_.find("BM_UpdateRatingOneResult");
    const auto reference = nanoseconds_.find("BM_ReferenceExpLog");
    if (update != nanoseconds_.end() && reference != nanoseconds_.end() && reference->second > 0) {
      std::printf("update_rating / (exp + log): %.1f\n", update->second / reference->second);
    }
  }

 private:
  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.print_ratio();
  return 0;
}
