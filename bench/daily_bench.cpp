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

namespace {

constexpr const char* kMatches =
    "SELECT m.id, m.match_type, m.team1_score, m.team2_score, strftime('%H:%M', "
    "datetime(m.timestamp, '-5 hours')) as match_time FROM matches m WHERE date(m.timestamp) = ? "
    "ORDER BY m.timestamp";
constexpr const char* kSeats =
    "SELECT p.name, mp.team, mp.rating_change FROM match_participants mp JOIN players p ON "
    "mp.player_id = p.id WHERE mp.match_id = ? ORDER BY mp.team, p.name";
constexpr const char* kPerformance =
    "SELECT p.name, COALESCE(p.email, '') as email, CAST(COALESCE(SUM(CASE WHEN m.match_type = "
    "'singles' THEN mp.rating_change ELSE 0.0 END), 0.0) AS REAL) as singles_change, "
    "CAST(COALESCE(SUM(CASE WHEN m.match_type = 'doubles' THEN mp.rating_change ELSE 0.0 END), "
    "0.0) AS REAL) as doubles_change FROM players p JOIN match_participants mp ON p.id = "
    "mp.player_id JOIN matches m ON mp.match_id = m.id WHERE date(m.timestamp) = ? GROUP BY p.id, "
    "p.name ORDER BY singles_change + doubles_change DESC";
constexpr const char* kTopSingles =
    "SELECT DISTINCT p.name, p.singles_rating FROM players p JOIN match_participants mp ON p.id = "
    "mp.player_id ORDER BY p.singles_rating DESC LIMIT 5";
constexpr const char* kTopDoubles =
    "SELECT DISTINCT p.name, p.doubles_rating FROM players p JOIN match_participants mp ON p.id = "
    "mp.player_id ORDER BY p.doubles_rating DESC LIMIT 5";
constexpr const char* kSinglesJourney =
    "SELECT m.id, strftime('%H:%M', datetime(m.timestamp, '-5 hours')) as time_str, p.name, "
    "mp.rating_after FROM matches m JOIN match_participants mp ON m.id = mp.match_id JOIN players "
    "p ON mp.player_id = p.id WHERE date(m.timestamp) = ? AND m.match_type = 'singles' ORDER BY "
    "m.timestamp, p.name";
constexpr const char* kDoublesJourney =
    "SELECT m.id, strftime('%H:%M', datetime(m.timestamp, '-5 hours')) as time_str, p.name, "
    "mp.rating_after FROM matches m JOIN match_participants mp ON m.id = mp.match_id JOIN players "
    "p ON mp.player_id = p.id WHERE date(m.timestamp) = ? AND m.match_type = 'doubles' ORDER BY "
    "m.timestamp, p.name";
constexpr const char* kSynergy =
    "SELECT p1.name as player1, p2.name as player2, COUNT(*) as games_together, SUM(CASE WHEN "
    "(mp1.team = 1 AND m.team1_score > m.team2_score) OR (mp1.team = 2 AND m.team2_score > "
    "m.team1_score) THEN 1 ELSE 0 END) as wins_together FROM match_participants mp1 JOIN "
    "match_participants mp2 ON mp1.match_id = mp2.match_id AND mp1.player_id < mp2.player_id AND "
    "mp1.team = mp2.team JOIN players p1 ON mp1.player_id = p1.id JOIN players p2 ON "
    "mp2.player_id = p2.id JOIN matches m ON mp1.match_id = m.id WHERE m.match_type = 'doubles' "
    "GROUP BY p1.name, p2.name";

struct SynergyRow {
  std::string player1;
  std::string player2;
  std::int64_t games_together;
  std::int64_t wins_together;
};

struct Seat {
  std::string name;
  std::int32_t team;
  double change;
};

// Every statement on its own lease, the participants one match at a time.
std::size_t reference(db::Pool& pool, const std::string& date) {
  std::size_t rows = 0;
  auto matches = pool.fetch_all<store::DayMatch>(kMatches, date).value_or({});
  rows += matches.size();
  for (const auto& m : matches) rows += pool.fetch_all<Seat>(kSeats, m.id).value_or({}).size();
  rows += pool.fetch_all<store::DayPerformance>(kPerformance, date).value_or({}).size();
  rows += pool.fetch_all<store::TopRating>(kTopSingles).value_or({}).size();
  rows += pool.fetch_all<store::TopRating>(kTopDoubles).value_or({}).size();
  rows += pool.fetch_all<store::JourneyRow>(kSinglesJourney, date).value_or({}).size();
  rows += pool.fetch_all<store::JourneyRow>(kDoublesJourney, date).value_or({}).size();
  rows += pool.fetch_all<SynergyRow>(kSynergy).value_or({}).size();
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
  app::AppState state{
      .pool = *pool, .settings = std::make_shared<const app::Settings>(), .mailer = nullptr};
  const app::DailyQuery query{date};
  auto page = app::daily_summary_handler(state, query);
  if (page.body.find("<strong>") == std::string::npos) {
    std::fprintf(stderr, "%s: no matches on %s\n", path.c_str(), date.c_str());
    std::exit(1);
  }
  Figures f{};
  f.daily = time_us([&] { (void)app::daily_summary_handler(state, query); }, seconds);
  f.daily_public = time_us([&] { (void)app::daily_public_handler(state, query); }, seconds);

  // The plain schema: the same file without the day index.
  auto plain = std::filesystem::path(path).replace_extension(".plain.db");
  std::filesystem::copy_file(path, plain, std::filesystem::copy_options::overwrite_existing);
  {
    auto conn = db::Connection::open(plain.string());
    if (!conn || !(*conn)->execute_script("DROP INDEX idx_matches_day").ok()) {
      std::fprintf(stderr, "%s: cannot prepare the plain copy\n", plain.c_str());
      std::exit(1);
    }
  }
  auto plain_pool = db::Pool::open(plain.string(), db::kPoolSize);
  f.reference = time_us([&] { (void)reference(**plain_pool, date); }, seconds);
  plain_pool->reset();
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
