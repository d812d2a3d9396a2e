// The daily pages at scale: the two page handlers against the straightforward
// statements of the day's figures run one after another, on the same
// database files, timed in the same run.
//
// Usage: daily_bench --schema PATH            (creates the schema, then exits)
//        daily_bench SMALL.db BIG.db DATE [SECONDS]
// bench/daily_bench.sh makes the databases and runs it. The reference runs on
// a copy of each database without the day index, as the plain schema has it
// (the trigger-kept totals it never reads).
//
// Targets: at BIG, each page >= 10x faster than the reference; each page at
// BIG no slower than 3x the same page at SMALL.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/migrations.h"
#include "main/pages/daily.h"
#include "main/startup.h"
#include "schema_mode.h"
#include "store/daily_reference.h"

namespace {

namespace ref = testing_support;

// Every statement on its own, the participants one match at a time.
std::size_t reference(db::Connection& pool, const std::string& date) {
  std::size_t rows = 0;
  auto matches = pool.fetch_all<store::DayMatch>(ref::kRefMatches, date).value_or({});
  rows += matches.size();
  for (const auto& m : matches) {
    rows += pool.fetch_all<ref::RefSeat>(ref::kRefSeats, m.id).value_or({}).size();
  }
  rows += pool.fetch_all<store::DayPerformance>(ref::kRefPerformance, date).value_or({}).size();
  rows += pool.fetch_all<store::TopRating>(ref::kRefTopSingles).value_or({}).size();
  rows += pool.fetch_all<store::TopRating>(ref::kRefTopDoubles).value_or({}).size();
  rows += pool.fetch_all<store::JourneyRow>(ref::kRefSinglesJourney, date).value_or({}).size();
  rows += pool.fetch_all<store::JourneyRow>(ref::kRefDoublesJourney, date).value_or({}).size();
  rows += pool.fetch_all<ref::SynergyRow>(ref::kRefSynergy).value_or({}).size();
  return rows;
}

// Mean microseconds per call over about `seconds`, after one untimed call.
double time_us(const std::function<void()>& f, double seconds) {
  f();
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  long n = 0;
  double elapsed = 0;
  do {
    f();
    ++n;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return elapsed * 1e6 / static_cast<double>(n);
}

struct Figures {
  double daily, daily_public, reference;
};

Figures measure(const std::string& path, const std::string& date, double seconds) {
  auto pool = db::create_pool(path);
  if (!pool) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), pool.error().message.c_str());
    std::exit(1);
  }
  app::AppState state{.pool = *pool,
                      .settings = std::make_shared<const app::Settings>(),
                      .mailer = nullptr,
                      .stopping = {}};
  const app::DailyQuery query{date};
  auto page = app::daily_summary_handler({}, state, query);
  if (page.body.find("<strong>") == std::string::npos) {
    std::fprintf(stderr, "%s: no matches on %s\n", path.c_str(), date.c_str());
    std::exit(1);
  }
  Figures f{};
  f.daily = time_us([&] { (void)app::daily_summary_handler({}, state, query); }, seconds);
  f.daily_public = time_us([&] { (void)app::daily_public_handler({}, state, query); }, seconds);

  // The plain schema: the same file without the index of odd timestamps.
  auto plain = std::filesystem::path(path).replace_extension(".plain.db");
  std::filesystem::copy_file(path, plain, std::filesystem::copy_options::overwrite_existing);
  {
    auto conn = db::Connection::open(plain.string());
    if (!conn || !(*conn)->execute_script("DROP INDEX IF EXISTS idx_matches_odd_time").ok()) {
      std::fprintf(stderr, "%s: cannot prepare the plain copy\n", plain.c_str());
      std::exit(1);
    }
  }
  auto plain_conn = db::Connection::open(plain.string());
  f.reference = time_us([&] { (void)reference(**plain_conn, date); }, seconds);
  plain_conn->reset();
  std::filesystem::remove(plain);
  return f;
}

const char* verdict(bool ok) { return ok ? "ok" : "MISS"; }

}  // namespace

int main(int argc, char** argv) {
  app::tune_allocator();  // as the server runs
  if (auto status = bench::schema_mode(argc, argv)) return *status;
  if (argc < 4) {
    std::fprintf(stderr, "usage: daily_bench --schema PATH | SMALL.db BIG.db DATE [SECONDS]\n");
    return 2;
  }
  const std::string date = argv[3];
  const double seconds = argc > 4 ? std::stod(argv[4]) : 3.0;
  const auto small = measure(argv[1], date, seconds);
  const auto big = measure(argv[2], date, seconds);

  std::printf("day %s; mean microseconds per call\n", date.c_str());
  std::printf("%-26s %12s %12s\n", "", "small", "big");
  std::printf("%-26s %12.0f %12.0f\n", "GET /daily", small.daily, big.daily);
  std::printf("%-26s %12.0f %12.0f\n", "GET /daily/public", small.daily_public, big.daily_public);
  std::printf("%-26s %12.0f %12.0f\n", "straightforward statements", small.reference,
              big.reference);
  std::printf("\n");
  auto line = [](const char* what, double value, const char* target, bool ok) {
    std::printf("%-44s %8.1fx  %-6s %s\n", what, value, target, verdict(ok));
  };
  line("/daily: statements / page at big", big.reference / big.daily, ">= 10",
       big.reference / big.daily >= 10);
  line("/daily/public: statements / page at big", big.reference / big.daily_public, ">= 10",
       big.reference / big.daily_public >= 10);
  line("/daily: big / small", big.daily / small.daily, "<= 3", big.daily / small.daily <= 3);
  line("/daily/public: big / small", big.daily_public / small.daily_public, "<= 3",
       big.daily_public / small.daily_public <= 3);
  return 0;
}
