// A season's page at scale: the standings of a quarter's and of a whole
// year's matches, against the all-time leaderboard's first view, on the
// same database file and in the same run.
//
// Usage: season_bench --schema PATH        (creates the schema, then exits)
//        season_bench DB [SECONDS]
// bench/season_bench.sh makes the database and runs it. Two seasons are
// added: "Quarter", the 91 days before the last match's day, and "Year", the
// 365 days before it, left open. Before every timed view a connection outside
// the pool commits a write (it flips a session's summary_sent flag), so that
// the pool's connections find their page caches stale, as after any write in
// the server. Target: each season page within 3x the leaderboard.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/migrations.h"
#include "main/pages/leaderboard.h"
#include "main/pages/seasons.h"
#include "main/startup.h"
#include "schema_mode.h"

namespace {

constexpr const char* kWrite = "UPDATE sessions SET summary_sent = 1 - summary_sent WHERE id = ?";
constexpr const char* kFirstSession = "SELECT MIN(id) FROM sessions";
constexpr const char* kAddSeason =
    "INSERT INTO seasons (name, first_day, last_day) SELECT ?1, "
    "date(MAX(timestamp), '-' || ?2 || ' days'), CASE WHEN ?3 THEN date(MAX(timestamp)) END "
    "FROM matches";
constexpr const char* kSeasonMatches =
    "SELECT COUNT(*) FROM matches m, seasons s WHERE s.name = ? AND m.timestamp >= s.first_day "
    "AND (s.last_day IS NULL OR date(m.timestamp) <= s.last_day)";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "season_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T need(db::Result<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().message);
  return std::move(*r);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  app::tune_allocator();  // as the server runs
  if (auto status = bench::schema_mode(argc, argv)) return *status;
  if (argc < 2) {
    std::fprintf(stderr, "usage: season_bench --schema PATH | DB [SECONDS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const double seconds = argc > 2 ? std::stod(argv[2]) : 3.0;

  auto pool = need(db::create_pool(path), path.c_str());
  auto writer = need(db::Connection::open(path), "writer");
  need(writer->execute("DELETE FROM seasons"), "seasons");
  need(writer->execute(kAddSeason, "Quarter", std::int64_t{90}, std::int64_t{1}), "quarter");
  need(writer->execute(kAddSeason, "Year", std::int64_t{364}, std::int64_t{0}), "year");
  need(writer->execute_script("ANALYZE"), "analyze");
  const auto session = need(writer->fetch_one<std::int64_t>(kFirstSession), "session");
  const auto settings = std::make_shared<const app::Settings>();
  const app::AppState state{.pool = pool, .settings = settings, .mailer = nullptr, .stopping = {}};

  struct View {
    const char* name;
    std::function<http::Response()> show;
    std::int64_t matches = 0;
    std::vector<double> us;
  };
  std::vector<View> views = {
      {"all-time leaderboard", [&] { return app::leaderboard_handler({}, state); }, 0, {}},
      {"season: a quarter", [&] { return app::season_handler({}, state, 1); }, 0, {}},
      {"season: a year, open", [&] { return app::season_handler({}, state, 2); }, 0, {}},
  };
  views[1].matches = need(writer->fetch_one<std::int64_t>(kSeasonMatches, "Quarter"), "count");
  views[2].matches = need(writer->fetch_one<std::int64_t>(kSeasonMatches, "Year"), "count");
  for (auto& v : views) {
    if (v.show().status != 200) die(std::string(v.name) + " did not answer 200");
  }
  // Taken in turn, so that the load of a shared machine weighs on all alike.
  auto started = std::chrono::steady_clock::now();
  do {
    for (auto& v : views) {
      need(writer->execute(kWrite, session), "write");
      auto t0 = std::chrono::steady_clock::now();
      (void)v.show();
      v.us.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() <
           seconds);

  const double board = median(views[0].us);
  std::printf("%-28s %10s %16s %8s\n", "first view after a write", "matches", "median us", "views");
  for (auto& v : views) {
    std::printf("%-28s %10lld %16.0f %8zu\n", v.name, static_cast<long long>(v.matches),
                median(v.us), v.us.size());
  }
  std::printf("\n");
  for (std::size_t i = 1; i < views.size(); ++i) {
    const double ratio = median(views[i].us) / board;
    std::printf("%s / leaderboard %8.1fx  <= 3  %s\n", views[i].name, ratio,
                ratio <= 3 ? "ok" : "MISS");
  }
  return 0;
}
