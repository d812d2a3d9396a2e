// Season standings against a straightforward pass over every stored row, on
// generated histories recorded through the store, before and after
// corrections and removals inside the seasons; and the retired players'
// place in them.
#include "store/seasons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/migrations.h"
#include "store/corrections.h"
#include "store/daily_report.h"
#include "store/matches.h"
#include "store/profile.h"
#include "store/retirement.h"
#include "store/rules.h"
#include "support/temp_db.h"

namespace {

using store::MatchEntry;
using store::SeasonStanding;

// Builds a random match history through the store, spreads it over four seasons, retires one
// player, and then compares the store's answers with a plain recount. The expected standings are
// folded from the joined match rows with no use of kept totals, and the season list, season page
// and player profiles are each held against them. SetUp runs before each test, so every test
// starts from the same data and may change it. The tests then edit matches, empty and refill the
// totals, bring the retired player back, or try season dates that collide.
struct Row {
  std::int64_t match_id;
  std::int64_t player_id;
  std::string name;
  std::int32_t team;
  std::string match_type;
  std::int32_t team1_score;
  std::int32_t team2_score;
  std::string timestamp;
  double rating_after;
  double rating_change;
};
// The fold takes a player's last row as the closing rating, so the order by match id and then seat
// id is part of the result. The inner joins drop a seat whose match or player is gone.
constexpr const char* kRows =
    "SELECT mp.match_id, mp.player_id, p.name, mp.team, m.match_type, m.team1_score, "
    "m.team2_score, m.timestamp, mp.rating_after, mp.rating_change FROM match_participants mp "
    "JOIN matches m ON m.id = mp.match_id JOIN players p ON p.id = mp.player_id "
    "ORDER BY mp.match_id, mp.id";

// Cap on career matches, given to the season page and applied to the recount as well, so both
// sides stop at the same number.
constexpr std::int64_t kCountUpTo = 5;

class SeasonsTest : public testing_support::TempDbTest {
 protected:
  // The matches are recorded first and dated afterwards from their ids. Id 1 falls on 1 January at
  // 17:00; id 4 gets nine hours more and lands at 02:00 on 2 January, so it belongs to the next
  // day. Time still rises with the id, which the recount relies on when it reads rows in id order.
  void SetUp() override {
    TempDbTest::SetUp();
    for (int i = 0; i < 12; ++i) players_.push_back(add_player("P" + std::to_string(i)));
    for (int i = 0; i < 600; ++i) matches_.push_back(record(random_entry()));
    // Four matches a day from 2024-01-01 on, a few hours apart.
    ASSERT_TRUE(db_->execute("UPDATE matches SET timestamp = datetime('2024-01-01 17:00:00', "
                             "'+' || ((id - 1) / 4) || ' days', '+' || ((id - 1) % 4 * 3) || "
                             "' hours')")
                    .ok());
    for (const auto& [name, first, last] : kSeasons) {
      auto made = store::create_season({}, *state_.pool, name, first, last);
      ASSERT_TRUE(made.ok());
      ASSERT_EQ(*made, store::SeasonChange::kDone) << name;
    }
    // Retired only after all 600 matches, so the player's rows stay in the history and must be
    // filtered out. Which player this is depends on the last shuffle.
    retired_ = players_[3];
    ASSERT_EQ(*store::retire_player({}, *state_.pool, retired_), store::RosterChange::kDone);
  }

  // Shuffling first and taking the front four gives distinct players without a retry. The loser
  // scores 0 to 9 against 11, so there are no draws, and about two matches in three are doubles.
  MatchEntry random_entry() {
    std::shuffle(players_.begin(), players_.end(), rng_);
    std::uniform_int_distribution<int> loser(0, 9);
    bool doubles = rng_() % 3 != 0;
    int other = loser(rng_);
    bool first_wins = rng_() % 2 == 0;
    return {.match_type = doubles ? "doubles" : "singles",
            .team1_player1 = players_[0],
            .team1_player2 = doubles ? std::optional(players_[1]) : std::nullopt,
            .team2_player1 = players_[2],
            .team2_player2 = doubles ? std::optional(players_[3]) : std::nullopt,
            .team1_score = first_wins ? 11 : other,
            .team2_score = first_wins ? other : 11};
  }

  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value; -1 marks a
  // failed recording.
  std::int64_t record(const MatchEntry& entry) {
    auto id = store::record_match({}, *state_.pool, entry);
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : -1;
  }

  // Every row of the season's days and format, in the order the ratings were
  // built, folded per player; retired players left out, best rating first.
  std::vector<SeasonStanding> expected(const store::Season& s, bool doubles) {
    const auto all = *db_->fetch_all<Row>(kRows);
    // Days are compared as text, which works because year-month-day strings sort by date. An open
    // season gets an end later than any day used here.
    const std::string end = s.last_day.value_or("9999-12-31");
    std::map<std::int64_t, SeasonStanding> by_player;
    std::map<std::int64_t, std::int64_t> career;
    for (const auto& r : all) {
      if (store::is_doubles(r.match_type) != doubles || r.player_id == retired_) continue;
      const std::string day = r.timestamp.substr(0, 10);
      if (day > end) continue;
      // Counted before the first-day check, so matches before the season add to the career while
      // those after its end do not. With 3 earlier matches and 4 in the season the count is 7,
      // capped to 5 below.
      ++career[r.player_id];
      if (day < s.first_day) continue;
      auto& st =
          by_player
              .try_emplace(r.player_id, SeasonStanding{r.player_id, r.name, 0, 0, 0.0, 0, 0.0, 0})
              .first->second;
      ++st.matches;
      if (store::team_won(r.team, r.team1_score, r.team2_score)) ++st.wins;
      st.rating_change += r.rating_change;
      // Overwritten by each later row, so the last one in the season stays.
      st.last_match_id = r.match_id;
      st.rating_at_end = r.rating_after;
    }
    std::vector<SeasonStanding> out;
    for (auto& [id, st] : by_player) {
      st.career_matches = std::min(career[id], kCountUpTo);
      out.push_back(st);
    }
    // Equal ratings fall back to the name compared as text, where P10 comes before P2.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return a.rating_at_end != b.rating_at_end ? a.rating_at_end > b.rating_at_end
                                                : a.name < b.name;
    });
    return out;
  }

  void expect_standings() {
    auto seasons = store::list_seasons({}, *state_.pool);
    ASSERT_TRUE(seasons.complete());
    ASSERT_EQ(seasons.value.size(), std::size(kSeasons));
    for (const auto& listed : seasons.value) {
      SCOPED_TRACE(listed.season.name);
      auto page = store::season_page({}, *state_.pool, listed.season.id, kCountUpTo);
      ASSERT_TRUE(page.ok() && page->complete() && page->value);
      for (bool doubles : {false, true}) {
        SCOPED_TRACE(doubles ? "doubles" : "singles");
        const auto want = expected(listed.season, doubles);
        const auto& got = doubles ? page->value->standings.doubles : page->value->standings.singles;
        ASSERT_EQ(got.size(), want.size());
        // Two empty lists would agree and prove nothing, and the winner check below reads the
        // first entry.
        ASSERT_FALSE(want.empty());
        for (std::size_t i = 0; i < want.size(); ++i) {
          EXPECT_EQ(got[i].player_id, want[i].player_id) << "place " << i + 1;
          EXPECT_EQ(got[i].matches, want[i].matches);
          EXPECT_EQ(got[i].wins, want[i].wins);
          // Sums of doubles may differ in the last bits with the order of addition, hence the
          // tolerance. The closing rating is one stored value and must match exactly.
          EXPECT_NEAR(got[i].rating_change, want[i].rating_change, 1e-9);
          EXPECT_EQ(got[i].rating_at_end, want[i].rating_at_end);
          EXPECT_EQ(got[i].career_matches, want[i].career_matches);
        }
        const auto& winner = doubles ? listed.doubles_winner : listed.singles_winner;
        ASSERT_TRUE(winner);
        EXPECT_EQ(winner->player_id, want.front().player_id);
        // Each player's profile shows the same part of the season.
        for (const auto& w : want) {
          auto profile = store::load_profile({}, *state_.pool, w.player_id);
          ASSERT_TRUE(profile.ok() && profile->value);
          const auto& seasons = profile->value->seasons;
          // A profile lists seasons per format, so both the season id and the format are needed to
          // find the entry.
          auto mine = std::find_if(seasons.begin(), seasons.end(), [&](const auto& ps) {
            return ps.season_id == listed.season.id && (ps.doubles == 1) == doubles;
          });
          ASSERT_NE(mine, seasons.end()) << "player " << w.player_id;
          EXPECT_EQ(mine->matches, w.matches);
          EXPECT_EQ(mine->wins, w.wins);
          EXPECT_NEAR(mine->rating_change, w.rating_change, 1e-9);
          EXPECT_EQ(mine->rating_at_end, w.rating_at_end);
        }
      }
    }
  }

  // Created in this order, so January has id 1, which later tests use. 4 to 9 February belongs to
  // no season, and matches there count only towards careers. As a constexpr object cannot hold
  // heap memory, each last day must fit the string's own buffer.
  static constexpr struct {
    const char* name;
    const char* first;
    std::optional<std::string> last;
  } kSeasons[] = {
      {"January", "2024-01-01", "2024-01-31"},
      {"Short", "2024-02-01", "2024-02-03"},
      {"Spring", "2024-02-10", "2024-04-01"},
      {"Open", "2024-04-02", std::nullopt},
  };

  // Fixed seed, shared by SetUp and the tests: one more draw anywhere changes everything drawn
  // after it.
  std::mt19937 rng_{2024};
  // Reordered by every random_entry call, so an index does not name a fixed player.
  std::vector<std::int64_t> players_;
  std::vector<std::int64_t> matches_;
  std::int64_t retired_ = 0;
};

TEST_F(SeasonsTest, StandingsFollowEveryRowAndCorrectionsMoveThem) {
  expect_standings();
  // Edits and removals all through the seasons: each replays the later rows,
  // which the standings of every later season must follow.
  std::uniform_int_distribution<std::size_t> pick(0, matches_.size() - 1);
  // Every fifth round removes a match, making 5 removals and 20 corrections. Removed ids stay in
  // matches_, so a later pick may name one again; the check therefore asks only that no error came
  // back, not for a particular outcome.
  for (int i = 0; i < 25; ++i) {
    auto match = matches_[pick(rng_)];
    auto done = i % 5 == 4 ? store::remove_match({}, *state_.pool, match)
                           : store::correct_match({}, *state_.pool, match, random_entry());
    ASSERT_TRUE(done.ok());
  }
  // Another program's INSERT OR REPLACE deletes the row it replaces without
  // the delete trigger: the totals must not count the old row still.
  ASSERT_TRUE(db_->execute_script(
                     "INSERT OR REPLACE INTO match_participants (id, match_id, player_id, team, "
                     "rating_before, rd_before, volatility_before, rating_after, rd_after, "
                     "volatility_after, rating_change) SELECT id, match_id, player_id, 3 - team, "
                     "rating_before, rd_before, volatility_before, rating_before - rating_change, "
                     "rd_after, volatility_after, -rating_change FROM match_participants "
                     "WHERE id = (SELECT MAX(id) FROM match_participants)")
                  .ok());
  // The replaced seat changed sides, 1 to 2 or 2 to 1, with its rating change negated. The recount
  // reads the new row, so a total still holding the old one would differ.
  expect_standings();
}

// A database from before the totals: the schema fills them from the rows.
TEST_F(SeasonsTest, TotalsFilledFromTheRowsOfAnOlderDatabase) {
  // The match rows stay, so they are the source the refill has to work from.
  ASSERT_TRUE(db_->execute_script("DELETE FROM day_seats; DELETE FROM player_day_totals").ok());
  db::run_migrations(*state_.pool);
  expect_standings();
}

TEST_F(SeasonsTest, RetiredPlayersLeaveStandingsAndMailingListsOnly) {
  // A recipient on a day the retired player played; brought back, they return.
  ASSERT_TRUE(db_->execute("UPDATE players SET email = name || '@club.example'").ok());
  auto day = *db_->fetch_one<std::string>(
      "SELECT date(m.timestamp) FROM matches m JOIN match_participants mp ON mp.match_id = m.id "
      "WHERE mp.player_id = ? LIMIT 1",
      retired_);
  // Asks the store afresh at each call, since the answer must change once the player is brought
  // back.
  auto has_retired = [&] {
    auto mailed = store::read_day_recipients({}, *state_.pool, day);
    EXPECT_TRUE(mailed.ok());
    return std::any_of(mailed->begin(), mailed->end(), [&](const auto& r) {
      return r.email ==
             *db_->fetch_one<std::string>("SELECT email FROM players WHERE id = ?", retired_);
    });
  };
  EXPECT_FALSE(has_retired());
  auto january = store::season_page({}, *state_.pool, 1, 0);
  for (const auto& r : january->value->standings.doubles) EXPECT_NE(r.player_id, retired_);
  ASSERT_EQ(*store::bring_back_player({}, *state_.pool, retired_), store::RosterChange::kDone);
  EXPECT_TRUE(has_retired());
}

TEST_F(SeasonsTest, OverlapsAreRefusedInTheWriterTurn) {
  struct Case {
    const char* first;
    std::optional<std::string> last;
    store::SeasonChange want;
  };
  const Case cases[] = {
      {"2024-01-31", "2024-01-31", store::SeasonChange::kOverlaps},  // January's last day
      {"2023-12-01", "2024-01-01", store::SeasonChange::kOverlaps},  // January's first day
      {"2024-02-04", "2024-02-09", store::SeasonChange::kDone},      // the gap between two
      {"2030-01-01", std::nullopt, store::SeasonChange::kOverlaps},  // inside the open season
      {"2023-01-01", "2023-12-31", store::SeasonChange::kDone},
  };
  // A season that is accepted stays in the database, so later cases are tried against it too. Both
  // ends of a season are inclusive, which is why sharing a single day is already an overlap.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    auto made = store::create_season({}, *state_.pool, "x", c.first, c.last);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(*made, c.want);
  }
  // Ending January inside Short, or before it began, changes nothing.
  EXPECT_EQ(*store::end_season({}, *state_.pool, 1, "2024-02-02"), store::SeasonChange::kOverlaps);
  // The season for 2023 made above covers this day, yet the answer wanted is that January would
  // end before it starts.
  EXPECT_EQ(*store::end_season({}, *state_.pool, 1, "2023-12-31"),
            store::SeasonChange::kEndsBeforeStart);
  EXPECT_EQ(*store::end_season({}, *state_.pool, 99, "2024-02-02"),
            store::SeasonChange::kNoSuchSeason);
  // Reads the stored row, to show that the refused calls left the old end in place.
  EXPECT_EQ(*db_->fetch_one<std::string>("SELECT last_day FROM seasons WHERE id = 1"),
            "2024-01-31");
}

}  // namespace
