// The profile page at scale: the handler (reading the totals that triggers
// keep as matches are written) against the seven per-section statements it replaced plus
// the same page rendering, on the same database file, timed in the same run.
//
// Usage: profile_bench --schema PATH        (creates the schema, then exits)
//        profile_bench DB [SECONDS [PLAYER_ID]]
// bench/profile_bench.sh makes the database and runs it. The default player
// is the one with the most participant rows. Before every timed "first
// view" a connection outside the pool commits a write (it flips a session's
// summary_sent flag), so that the pool's connections find their page caches
// stale, as after any write in the server. The seven statements run on a
// copy of the file without the two covering indexes an earlier profile read added
// (idx_participants_player_seat, idx_participants_match_seat), as the schema
// had them.
//
// It first checks that both give byte-identical pages for every player and
// stops if not. Target: first view >= 3x faster than the seven statements.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/migrations.h"
#include "main/pages/profile.h"
#include "main/startup.h"
#include "schema_mode.h"
#include "support/profile_reference.h"

namespace {

constexpr const char* kBusiestPlayer =
    "SELECT player_id FROM match_participants GROUP BY player_id ORDER BY COUNT(*) DESC, "
    "player_id LIMIT 1";
constexpr const char* kWrite = "UPDATE sessions SET summary_sent = 1 - summary_sent WHERE id = ?";
constexpr const char* kFirstSession = "SELECT MIN(id) FROM sessions";
constexpr const char* kAllPlayers = "SELECT id FROM players ORDER BY id";
// The indexes an earlier profile read added, absent from the reference's copy.
constexpr const char* kOnePassIndexes[] = {"idx_participants_player_seat",
                                           "idx_participants_match_seat"};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "profile_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T need(db::Result<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().message);
  return std::move(*r);
}

std::string reference_page(db::Pool& pool, const app::Settings& settings, std::int64_t id) {
  auto found = testing_support::load_profile_reference(pool, id);
  if (!found) return "error: " + found.error().message;
  if (!*found) return "missing";
  return app::profile_page(settings, **found).body;
}

std::string handler_page(const app::AppState& state, std::int64_t id) {
  auto res = app::player_profile_handler({}, state, id);
  return res.status == 200 ? res.body : res.status == 404 ? "missing" : "error: " + res.body;
}

// Microseconds of each call of `view`, `before` running untimed ahead of it.
double time_us(const std::function<void()>& before, const std::function<void()>& view) {
  before();
  auto t0 = std::chrono::steady_clock::now();
  view();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

struct Figures {
  std::vector<double> one_pass, seven;
  double median(std::vector<double>& v) const {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
};

// The two views taken in turn for about `seconds`, after one untimed round,
// so that the load of a shared machine weighs on both alike.
Figures alternate(const std::function<void()>& before, const std::function<void()>& one_pass,
                  const std::function<void()>& before_seven, const std::function<void()>& seven,
                  double seconds) {
  Figures f;
  (void)time_us(before, one_pass);
  (void)time_us(before_seven, seven);
  auto started = std::chrono::steady_clock::now();
  do {
    f.one_pass.push_back(time_us(before, one_pass));
    f.seven.push_back(time_us(before_seven, seven));
  } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() <
           seconds);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  app::tune_allocator();  // as the server runs
  if (auto status = bench::schema_mode(argc, argv)) return *status;
  if (argc < 2) {
    std::fprintf(stderr, "usage: profile_bench --schema PATH | DB [SECONDS [PLAYER_ID]]\n");
    return 2;
  }
  const std::string path = argv[1];
  const double seconds = argc > 2 ? std::stod(argv[2]) : 3.0;

  auto pool = need(db::create_pool(path), path.c_str());
  auto lookup = need(db::Connection::open(path), "lookup");
  const std::int64_t id = argc > 3
                              ? std::stoll(argv[3])
                              : need(lookup->fetch_one<std::int64_t>(kBusiestPlayer), "busiest");
  const auto rows = need(lookup->fetch_one<std::int64_t>(
                             "SELECT COUNT(*) FROM match_participants WHERE player_id = ?", id),
                         "rows");
  const auto session = need(lookup->fetch_one<std::int64_t>(kFirstSession), "session");
  const auto settings = std::make_shared<const app::Settings>();
  const app::AppState state{.pool = pool, .settings = settings, .mailer = nullptr, .stopping = {}};

  auto plain = std::filesystem::path(path).replace_extension(".plain.db");
  std::filesystem::copy_file(path, plain, std::filesystem::copy_options::overwrite_existing);
  {
    auto conn = need(db::Connection::open(plain.string()), "plain copy");
    for (const char* index : kOnePassIndexes) {
      need(conn->execute_script(("DROP INDEX IF EXISTS " + std::string(index)).c_str()), index);
    }
  }
  auto plain_pool = need(db::Pool::open(plain.string(), db::kPoolSize), "plain pool");

  // Identical pages first, for every player and one that does not exist.
  long players = 0;
  auto ids = need(lookup->fetch_all<std::int64_t>(kAllPlayers), "players");
  lookup.reset();
  ids.push_back(ids.empty() ? 1 : ids.back() + 1);
  for (auto p : ids) {
    if (handler_page(state, p) != reference_page(*plain_pool, *settings, p)) {
      die("the pages of player " + std::to_string(p) + " differ");
    }
    ++players;
  }

  // The writes come from outside the pool, on each of the two files.
  auto writer = need(db::Connection::open(path), "writer");
  auto plain_writer = need(db::Connection::open(plain.string()), "plain writer");
  auto write = [&] { need(writer->execute(kWrite, session), "write"); };
  auto plain_write = [&] { need(plain_writer->execute(kWrite, session), "write"); };
  auto nothing = [] {};
  auto one_pass = [&] { (void)app::player_profile_handler({}, state, id); };
  auto seven = [&] { (void)reference_page(*plain_pool, *settings, id); };

  auto first = alternate(write, one_pass, plain_write, seven, seconds);
  auto warm = alternate(nothing, one_pass, nothing, seven, seconds);

  plain_writer.reset();
  plain_pool.reset();
  std::filesystem::remove(plain);

  const double first_one = first.median(first.one_pass), first_seven = first.median(first.seven);
  const double warm_one = warm.median(warm.one_pass), warm_seven = warm.median(warm.seven);
  std::printf("player %lld (%lld participant rows); identical pages for %ld players\n",
              static_cast<long long>(id), static_cast<long long>(rows), players);
  std::printf("%-36s %12s %12s %8s\n", "median microseconds per view", "kept", "seven stmts",
              "views");
  std::printf("%-36s %12.0f %12.0f %8zu\n", "first view after a write", first_one, first_seven,
              first.one_pass.size());
  std::printf("%-36s %12.0f %12.0f %8zu\n", "repeated view", warm_one, warm_seven,
              warm.one_pass.size());
  const double ratio = first_seven / first_one;
  std::printf("\nfirst view: seven statements / kept totals %8.1fx  >= 3  %s\n", ratio,
              ratio >= 3 ? "ok" : "MISS");
  std::printf("repeated view: seven statements / kept totals %5.1fx\n", warm_seven / warm_one);
  return 0;
}
