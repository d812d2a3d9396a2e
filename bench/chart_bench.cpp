// The daily e-mail's two chart images for an evening of 24 players (36
// singles and 36 doubles matches, every player in each), drawn as /chart
// draws them on a miss (query decoded, description read, lines drawn, PNG
// written), beside a blank PNG of the same size written by the same
// library in the same run; the ratios, printed at the end, compare across
// machines where raw times do not.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "main/chart_images.h"
#include "main/pages/daily_email.h"

namespace {

constexpr int kPlayers = 24;
constexpr int kMatches = 36;

// A format's journey rows: each match seats `seats` players in turn, and
// each seat moves its player's rating by a few points.
std::vector<store::JourneyRow> evening(int seats) {
  std::vector<store::JourneyRow> rows;
  std::vector<double> rating(kPlayers, 1500);
  int next = 0;
  for (int m = 0; m < kMatches; ++m) {
    char time[8];
    std::snprintf(time, sizeof time, "%d:%02d", 18 + m / 12, (m % 12) * 5);
    for (int s = 0; s < seats; ++s) {
      const int p = next++ % kPlayers;
      rating[p] += (s < seats / 2 ? 1 : -1) * (8 + (m * 7 + s * 3) % 11);
      rows.push_back({m + 1, time, "Player" + std::to_string(p) + " Surname", rating[p]});
    }
  }
  return rows;
}

http::Request image_request(const std::vector<store::JourneyRow>& rows, const char* title) {
  http::Request req;
  req.method = "GET";
  req.target = app::build_email_chart(rows, app::kEmailPalette, title, "");
  return req;
}

void draw_each_time(benchmark::State& state, const http::Request& req) {
  for (auto _ : state) {
    app::ChartImages images;  // empty: every image is drawn
    auto res = app::chart_image(images, req);
    if (res.status != 200) state.SkipWithError(res.body.c_str());
    benchmark::DoNotOptimize(res.body.data());
  }
}

void BM_EmailSinglesChart24Players(benchmark::State& state) {
  draw_each_time(state, image_request(evening(2), "Singles Rating"));
}
BENCHMARK(BM_EmailSinglesChart24Players)->Unit(benchmark::kMillisecond);

void BM_EmailDoublesChart24Players(benchmark::State& state) {
  draw_each_time(state, image_request(evening(4), "Doubles Rating"));
}
BENCHMARK(BM_EmailDoublesChart24Players)->Unit(benchmark::kMillisecond);

void BM_ReferenceBlankPng(benchmark::State& state) {
  for (auto _ : state) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 500, 250);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    std::string png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* out, const unsigned char* data, unsigned int length) {
          static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
          return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    benchmark::DoNotOptimize(png.data());
  }
}
BENCHMARK(BM_ReferenceBlankPng)->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each benchmark's last time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        nanoseconds_[run.run_name.function_name] = run.GetAdjustedCPUTime();
      }
    }
  }

  void print_ratios() const {
    const auto reference = nanoseconds_.find("BM_ReferenceBlankPng");
    if (reference == nanoseconds_.end() || reference->second <= 0) return;
    for (const char* name : {"BM_EmailSinglesChart24Players", "BM_EmailDoublesChart24Players"}) {
      auto it = nanoseconds_.find(name);
      if (it == nanoseconds_.end()) continue;
      // Times are in the benchmarks' unit, milliseconds.
      std::printf("%s: %.2f ms per image, %.1f x a blank PNG\n", name, it->second,
                  it->second / reference->second);
    }
  }

 private:
  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.print_ratios();
  return 0;
}
