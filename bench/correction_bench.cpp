// Correcting a match at scale: editing and removing the oldest match of the
// most active player, whose correction replays the most later rows, against
// recording one match, through the same handlers the routes call, on the
// same database file, rounds interleaved in one run.
//
// Usage: correction_bench --schema PATH   (creates the schema, then exits)
//        correction_bench DB [ROUNDS]
// bench/correction_bench.sh makes the database (100,000 matches) and runs it.
//
// Target: an edit and a removal each take at most 5x the time of a recording.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/migrations.h"
#include "main/app_state.h"
#include "main/pages/match_edit.h"
#include "main/pages/matches.h"
#include "main/startup.h"
#include "schema_mode.h"
#include "store/corrections.h"

namespace {

constexpr int kDefaultRounds = 30;

double time_ms(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0 : v[v.size() / 2];
}

void expect(int status, int wanted, const char* what) {
  if (status == wanted) return;
  std::fprintf(stderr, "%s answered %d, not %d\n", what, status, wanted);
  std::exit(1);
}

struct Target {
  std::int64_t player;
  std::int64_t match;
  std::int64_t later_rows;  // the rows a correction of it replays at most
};

// The most active player and their oldest match (in recording order).
Target oldest_of_most_active(db::Connection& pool) {
  auto player = pool.fetch_one<std::int64_t>(
      "SELECT player_id FROM match_participants GROUP BY player_id ORDER BY COUNT(*) DESC, "
      "player_id LIMIT 1");
  if (!player) {
    std::fprintf(stderr, "no matches to correct\n");
    std::exit(1);
  }
  auto match = pool.fetch_one<std::int64_t>(
      "SELECT MIN(match_id) FROM match_participants WHERE player_id = ?", *player);
  if (!match) {
    std::fprintf(stderr, "no matches to correct\n");
    std::exit(1);
  }
  auto later = pool.fetch_one<std::int64_t>(
      "SELECT COUNT(*) FROM match_participants WHERE match_id > ? AND player_id IN (SELECT "
      "player_id FROM match_participants WHERE match_id = ?)",
      *match, *match);
  if (!later) {
    std::fprintf(stderr, "no matches to correct\n");
    std::exit(1);
  }
  return {*player, *match, *later};
}

app::NewMatch form_of(const store::RecordedMatch& m, std::int32_t team2_score) {
  auto nth = [](const std::vector<std::int64_t>& ids, std::size_t i) {
    return i < ids.size() ? std::optional(ids[i]) : std::nullopt;
  };
  return {m.match_type,  m.team1.at(0),   nth(m.team1, 1),
          m.team2.at(0), nth(m.team2, 1), team2_score == 11 ? 3 : 11,
          team2_score};
}

}  // namespace

int main(int argc, char** argv) {
  app::tune_allocator();  // as the server runs
  if (auto status = bench::schema_mode(argc, argv)) return *status;
  if (argc < 2) {
    std::fprintf(stderr, "usage: correction_bench --schema PATH | DB [ROUNDS]\n");
    return 2;
  }
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultRounds;
  auto pool = db::create_pool(argv[1]);
  if (!pool) {
    std::fprintf(stderr, "%s\n", pool.error().message.c_str());
    return 1;
  }
  app::AppState state{.pool = *pool,
                      .settings = std::make_shared<const app::Settings>(),
                      .mailer = nullptr,
                      .stopping = {}};

  auto lookup = db::Connection::open(argv[1]);
  if (!lookup) {
    std::fprintf(stderr, "%s\n", lookup.error().message.c_str());
    return 1;
  }
  auto target = oldest_of_most_active(**lookup);
  auto read = store::match_for_editing({}, **pool, target.match);
  auto* editing = read ? &read->value : nullptr;
  if (!editing || !editing->match || editing->match->team1.empty() ||
      editing->match->team2.empty()) {
    std::fprintf(stderr, "match %lld cannot be edited\n", static_cast<long long>(target.match));
    return 1;
  }
  const auto recorded = *editing->match;
  std::printf("most active player %lld, oldest match %lld (%s): %lld later rows of its players\n",
              static_cast<long long>(target.player), static_cast<long long>(target.match),
              recorded.match_type.c_str(), static_cast<long long>(target.later_rows));

  // A recording between two players of the match, so that every round's
  // edit replays one row more, as a live club's would.
  const app::NewMatch recording{
      "singles", recorded.team1[0], std::nullopt, recorded.team2[0], std::nullopt, 11, 6};
  // For scale: the same edit of the newest match before the run, which
  // replays only the rounds' recordings.
  auto newest = (*lookup)->fetch_one<std::int64_t>("SELECT MAX(id) FROM matches").value_or(0);
  auto newest_read = store::match_for_editing({}, **pool, newest);
  auto* newest_match = newest_read ? &newest_read->value : nullptr;
  std::vector<double> record, edit, remove, edit_newest;
  for (int r = 0; r < rounds; ++r) {
    record.push_back(
        time_ms([&] { expect(app::create_match({}, state, recording).status, 303, "recording"); }));
    auto form = form_of(recorded, r % 2 ? 9 : 11);
    edit.push_back(time_ms(
        [&] { expect(app::update_match({}, state, target.match, form).status, 303, "edit"); }));
    if (newest_match && newest_match->match && !newest_match->match->team1.empty() &&
        !newest_match->match->team2.empty()) {
      auto latest = form_of(*newest_match->match, r % 2 ? 9 : 11);
      edit_newest.push_back(time_ms([&] {
        expect(app::update_match({}, state, newest, latest).status, 303, "edit of the newest");
      }));
    }
  }
  // Each removal takes the player's oldest match left, the largest replay.
  for (int r = 0; r < rounds; ++r) {
    auto next = oldest_of_most_active(**lookup);
    record.push_back(
        time_ms([&] { expect(app::create_match({}, state, recording).status, 303, "recording"); }));
    remove.push_back(
        time_ms([&] { expect(app::remove_match({}, state, next.match).status, 303, "removal"); }));
  }

  double base = median(record);
  std::printf("record one match          median %8.3f ms  (%zu runs)\n", base, record.size());
  std::printf("edit the oldest match     median %8.3f ms  %5.2fx recording (target <= 5x)\n",
              median(edit), median(edit) / base);
  std::printf("remove the oldest match   median %8.3f ms  %5.2fx recording (target <= 5x)\n",
              median(remove), median(remove) / base);
  std::printf("edit the newest match     median %8.3f ms  %5.2fx recording (for scale)\n",
              median(edit_newest), median(edit_newest) / base);
  bool met = median(edit) <= 5 * base && median(remove) <= 5 * base;
  std::printf("%s\n", met ? "target met" : "TARGET MISSED");
  return 0;
}
