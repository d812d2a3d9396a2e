// Corrections replay the later ratings: on generated histories of
// recordings, edits and removals, every player's rows of each format must
// chain from 1500 to the current rating with the margin rule's changes of
// the results as they now stand, and the partner totals must follow.
#include "store/corrections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "store/matches.h"
#include "store/players.h"
#include "store/rules.h"
#include "support/temp_db.h"

namespace {

using store::Correction;
using store::MatchEntry;

struct StoredRow {
  std::int64_t id;
  std::int64_t match_id;
  std::int64_t player_id;
  std::int32_t team;
  std::string match_type;
  std::int32_t team1_score;
  std::int32_t team2_score;
  double rating_before, rd_before, volatility_before;
  double rating_after, rd_after, volatility_after;
  double rating_change;
};
constexpr const char* kRowsInChainOrder =
    "SELECT mp.id, mp.match_id, mp.player_id, mp.team, m.match_type, m.team1_score, "
    "m.team2_score, mp.rating_before, mp.rd_before, mp.volatility_before, mp.rating_after, "
    "mp.rd_after, mp.volatility_after, mp.rating_change FROM match_participants mp "
    "JOIN matches m ON m.id = mp.match_id ORDER BY mp.match_id, mp.id";

struct Pair {
  std::int64_t player1_id, player2_id, games, wins;
  auto operator<=>(const Pair&) const = default;
};
// The partnerships counted from scratch, as the totals' first fill does.
constexpr const char* kPairsFromScratch =
    "SELECT mp1.player_id, mp2.player_id, COUNT(*), SUM(CASE WHEN (mp1.team = 1 AND "
    "m.team1_score > m.team2_score) OR (mp1.team = 2 AND m.team2_score > m.team1_score) THEN 1 "
    "ELSE 0 END) FROM match_participants mp1 JOIN match_participants mp2 ON mp1.match_id = "
    "mp2.match_id AND mp1.player_id < mp2.player_id AND mp1.team = mp2.team JOIN matches m ON "
    "mp1.match_id = m.id WHERE m.match_type = 'doubles' GROUP BY mp1.player_id, mp2.player_id";
constexpr const char* kPairTotals =
    "SELECT player1_id, player2_id, games_together, wins_together FROM partner_totals "
    "WHERE games_together != 0 OR wins_together != 0";

struct Ratings {
  double singles, doubles;
};

class CorrectionsTest : public testing_support::TempDbTest {
 protected:
  db::Connection& conn() { return *db_; }

  // No connection of the pool still holds the write lock.
  bool write_lock_free() {
    conn().set_busy_timeout(std::chrono::milliseconds(0));
    bool free = conn().execute_script("BEGIN IMMEDIATE").ok();
    if (free) (void)conn().execute_script("ROLLBACK");
    conn().set_busy_timeout(db::Connection::kBusyTimeout);
    return free;
  }

  std::int64_t record(const MatchEntry& entry) {
    auto id = store::record_match({}, *state_.pool, entry);
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : -1;
  }
  void edit(std::int64_t match, const MatchEntry& entry) {
    auto done = store::correct_match({}, *state_.pool, match, entry);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(*done, Correction::kDone);
  }
  void remove(std::int64_t match) {
    auto done = store::remove_match({}, *state_.pool, match);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(*done, Correction::kDone);
  }

  Ratings ratings(std::int64_t player) {
    return *conn().fetch_one<Ratings>(
        "SELECT singles_rating, doubles_rating FROM players WHERE id = ?", player);
  }
  std::vector<StoredRow> rows() { return *conn().fetch_all<StoredRow>(kRowsInChainOrder); }
  std::vector<StoredRow> rows_of(std::int64_t player, bool doubles) {
    std::vector<StoredRow> out;
    for (auto& r : rows()) {
      if (r.player_id == player && store::is_doubles(r.match_type) == doubles) out.push_back(r);
    }
    return out;
  }

  // For every player and format: the rows chain from `start` with the
  // margin rule's change of their match's current result, each after is
  // before plus change, and the rating is where the chain ends. Exact: the
  // sums run in chain order, as the ratings were built.
  void expect_chains(const std::map<std::int64_t, Ratings>& start = {}) {
    auto all = rows();
    auto players = *conn().fetch_all<std::int64_t>("SELECT id FROM players ORDER BY id");
    for (auto player : players) {
      for (bool doubles : {false, true}) {
        SCOPED_TRACE("player " + std::to_string(player) + (doubles ? " doubles" : " singles"));
        auto from = start.find(player);
        double at =
            from == start.end() ? 1500.0 : (doubles ? from->second.doubles : from->second.singles);
        for (const auto& r : all) {
          if (r.player_id != player || store::is_doubles(r.match_type) != doubles) continue;
          double step = store::rating_step(r.team1_score, r.team2_score);
          double change = store::team_won(r.team, r.team1_score, r.team2_score) ? step : -step;
          ASSERT_EQ(r.rating_change, change) << "row " << r.id;
          ASSERT_EQ(r.rating_before, at) << "row " << r.id;
          ASSERT_EQ(r.rating_after, r.rating_before + r.rating_change) << "row " << r.id;
          at = r.rating_after;
        }
        auto now = ratings(player);
        ASSERT_EQ(doubles ? now.doubles : now.singles, at);
      }
    }
  }

  void expect_partner_totals() {
    auto expected = *conn().fetch_all<Pair>(kPairsFromScratch);
    auto got = *conn().fetch_all<Pair>(kPairTotals);
    EXPECT_EQ(std::set<Pair>(got.begin(), got.end()),
              std::set<Pair>(expected.begin(), expected.end()));
  }
};

MatchEntry singles(std::int64_t a, std::int64_t b, int s1, int s2) {
  return {"singles", a, std::nullopt, b, std::nullopt, s1, s2};
}
MatchEntry doubles(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d, int s1, int s2) {
  return {"doubles", a, b, c, d, s1, s2};
}

constexpr double k11_5 = 40.72727272727273;
constexpr double k11_0 = 48.0;

// The undo button's flaw, put right: removing Ann's first win keeps her
// second one in her rating.
TEST_F(CorrectionsTest, RemovingAnOlderMatchKeepsTheLaterOnesEffect) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  auto cy = add_player("Cy");
  auto first = record(singles(ann, bob, 11, 5));
  auto second = record(singles(ann, cy, 11, 0));
  remove(first);
  EXPECT_EQ(ratings(ann).singles, 1500.0 + k11_0);
  EXPECT_EQ(ratings(bob).singles, 1500.0);
  EXPECT_EQ(ratings(cy).singles, 1500.0 - k11_0);
  auto left = rows();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].match_id, second);
  EXPECT_EQ(left[0].rating_before, 1500.0);
  EXPECT_EQ(*conn().fetch_one<std::int64_t>("SELECT COUNT(*) FROM matches"), 1);
  EXPECT_EQ(*conn().fetch_one<std::int64_t>("SELECT COUNT(*) FROM sessions"), 2);  // as undo
  expect_chains();
}

TEST_F(CorrectionsTest, AnEditKeepsTheMatchsIdTimestampSessionAndRowIds) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  auto match = record(singles(ann, bob, 11, 5));
  record(singles(bob, ann, 11, 0));
  ASSERT_TRUE(
      conn()
          .execute("UPDATE matches SET timestamp = '2024-05-01 18:30:00' WHERE id = ?", match)
          .ok());
  auto ids_before =
      *conn().fetch_all<std::int64_t>("SELECT id FROM match_participants ORDER BY id");

  edit(match, singles(ann, bob, 5, 11));  // the sides were swapped
  struct Kept {
    std::int64_t session_id;
    std::string timestamp;
    std::string match_type;
    std::int32_t team1_score, team2_score;
  };
  auto kept = *conn().fetch_one<Kept>(
      "SELECT session_id, timestamp, match_type, team1_score, team2_score FROM matches WHERE id "
      "= ?",
      match);
  EXPECT_EQ(kept.session_id, 1);
  EXPECT_EQ(kept.timestamp, "2024-05-01 18:30:00");
  EXPECT_EQ(kept.team1_score, 5);
  EXPECT_EQ(kept.team2_score, 11);
  EXPECT_EQ(*conn().fetch_all<std::int64_t>("SELECT id FROM match_participants ORDER BY id"),
            ids_before);
  EXPECT_EQ(*conn().fetch_one<std::int64_t>("SELECT COUNT(*) FROM sessions"), 2);
  EXPECT_EQ(ratings(ann).singles, 1500.0 - k11_5 - k11_0);
  expect_chains();
}

// Singles made doubles: the two players lose their singles change on their
// later singles rows, and all four get the doubles change on their later
// doubles rows; and back again.
TEST_F(CorrectionsTest, AFormatChangeMovesTheChainsOfBothFormats) {
  auto a = add_player("Ann");
  auto b = add_player("Bob");
  auto c = add_player("Cy");
  auto d = add_player("Dee");
  auto match = record(singles(a, c, 11, 5));
  record(singles(a, c, 11, 0));
  record(doubles(a, b, c, d, 11, 0));
  record(doubles(d, c, b, a, 11, 5));

  edit(match, doubles(a, b, c, d, 11, 5));
  expect_chains();
  EXPECT_EQ(ratings(a).singles, 1500.0 + k11_0);
  EXPECT_EQ(rows_of(a, false).front().rating_before, 1500.0);
  auto b_doubles = rows_of(b, true);
  ASSERT_EQ(b_doubles.size(), 3u);
  EXPECT_EQ(b_doubles[0].match_id, match);  // its new row takes the match's place in the chain
  EXPECT_EQ(b_doubles[0].rating_before, 1500.0);
  EXPECT_EQ(b_doubles[1].rating_before, 1500.0 + k11_5);
  EXPECT_EQ(*conn().fetch_one<std::int64_t>(
                "SELECT COUNT(*) FROM match_participants WHERE match_id = ?", match),
            4);

  edit(match, singles(b, d, 11, 5));
  expect_chains();
  EXPECT_EQ(rows_of(b, true).size(), 2u);
  EXPECT_EQ(ratings(a).doubles, 1500.0 + k11_0 - k11_5);
  expect_partner_totals();
}

// A rating set by hand, between two matches or after the last, stays set:
// the correction moves it by the difference and never resets it.
TEST_F(CorrectionsTest, HandEditsStayInEffect) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  auto first = record(singles(ann, bob, 11, 5));
  ASSERT_TRUE(
      store::update_player({}, *state_.pool, ann, {"Ann", std::nullopt, 1700.0, 1650.0}).ok());
  auto second = record(singles(ann, bob, 11, 0));
  ASSERT_TRUE(
      store::update_player({}, *state_.pool, bob, {"Bob", std::nullopt, 1300.0, 1500.0}).ok());

  edit(first, singles(ann, bob, 11, 0));  // Ann gains 48 instead of 40.7
  double delta = k11_0 - k11_5;
  auto chain = rows_of(ann, false);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].rating_after, 1500.0 + k11_0);
  // The hand edit after the first match stays as a move by hand.
  EXPECT_DOUBLE_EQ(chain[1].rating_before, 1700.0 + delta);
  EXPECT_EQ(chain[1].rating_after, chain[1].rating_before + k11_0);
  EXPECT_DOUBLE_EQ(ratings(ann).singles, 1700.0 + delta + k11_0);
  EXPECT_DOUBLE_EQ(ratings(bob).singles, 1300.0 - delta);  // the hand edit after the last
  EXPECT_EQ(ratings(ann).doubles, 1650.0);

  remove(second);
  EXPECT_DOUBLE_EQ(ratings(ann).singles, 1700.0 + delta);
  EXPECT_DOUBLE_EQ(ratings(bob).singles, 1300.0 - delta + k11_0);
}

TEST_F(CorrectionsTest, UnknownMatchesAndPlayersChangeNothing) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  auto match = record(singles(ann, bob, 11, 5));
  auto before = rows();

  EXPECT_EQ(*store::correct_match({}, *state_.pool, 999, singles(ann, bob, 11, 0)),
            Correction::kNoSuchMatch);
  EXPECT_EQ(*store::remove_match({}, *state_.pool, 999), Correction::kNoSuchMatch);
  EXPECT_EQ(*store::correct_match({}, *state_.pool, match,
                                  MatchEntry{"doubles", ann, 777, bob, std::nullopt, 11, 0}),
            Correction::kUnknownPlayer);
  EXPECT_EQ(rows().size(), before.size());
  EXPECT_EQ(rows()[0].rating_change, before[0].rating_change);
  EXPECT_EQ(ratings(ann).singles, 1500.0 + k11_5);
  EXPECT_EQ(*conn().fetch_one<std::string>("SELECT match_type FROM matches"), "singles");
  EXPECT_TRUE(write_lock_free());
}

TEST_F(CorrectionsTest, AFailedStatementRollsTheWholeCorrectionBack) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  auto match = record(singles(ann, bob, 11, 5));
  record(singles(ann, bob, 11, 0));
  ASSERT_TRUE(conn()
                  .execute_script("CREATE TRIGGER keep BEFORE UPDATE OF team1_score ON matches "
                                  "BEGIN SELECT RAISE(ABORT, 'scores are kept'); END")
                  .ok());
  auto before = rows();
  auto failed = store::correct_match({}, *state_.pool, match, singles(ann, bob, 11, 9));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "scores are kept");
  auto after = rows();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].rating_before, before[i].rating_before);
  }
  EXPECT_EQ(ratings(ann).singles, 1500.0 + k11_5 + k11_0);
  EXPECT_TRUE(write_lock_free());
}

// Deviation and volatility are never touched: a kept row keeps its own, a
// new row takes the player's current ones of that format.
TEST_F(CorrectionsTest, DeviationsAndVolatilitiesStay) {
  auto a = add_player("Ann");
  auto b = add_player("Bob");
  auto c = add_player("Cy");
  ASSERT_TRUE(conn()
                  .execute("UPDATE players SET singles_rd = 100 + id, singles_volatility = 0.05 + "
                           "id / 1000.0, doubles_rd = 200 + id, doubles_volatility = 0.07 + id / "
                           "1000.0")
                  .ok());
  auto match = record(singles(a, b, 11, 5));
  edit(match, singles(a, c, 3, 11));
  for (const auto& r : rows()) {
    EXPECT_EQ(r.rd_before, 100.0 + static_cast<double>(r.player_id));
    EXPECT_EQ(r.rd_after, r.rd_before);
    EXPECT_EQ(r.volatility_before, 0.05 + static_cast<double>(r.player_id) / 1000.0);
    EXPECT_EQ(r.volatility_after, r.volatility_before);
  }
  struct Deviations {
    double singles_rd, singles_volatility, doubles_rd, doubles_volatility;
  };
  auto kept = *conn().fetch_one<Deviations>(
      "SELECT singles_rd, singles_volatility, doubles_rd, doubles_volatility FROM players WHERE "
      "id = ?",
      a);
  EXPECT_EQ(kept.singles_rd, 100.0 + static_cast<double>(a));
  EXPECT_EQ(kept.doubles_rd, 200.0 + static_cast<double>(a));
}

// The invariant over generated histories: recordings, edits and removals of
// matches of any age, singles and doubles, players swapped in and out,
// sides of one and the same player twice (which the recorder stores).
TEST_F(CorrectionsTest, EveryChainHoldsOverGeneratedHistories) {
  std::mt19937 random(110011);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution(lo, hi)(random); };
  std::vector<std::int64_t> players;
  for (const char* name : {"Ann", "Bob", "Cy", "Dee", "Eve", "Fay", "Gus"}) {
    players.push_back(add_player(name));
  }
  auto anyone = [&] { return players[static_cast<std::size_t>(pick(0, 6))]; };
  auto any_entry = [&]() {
    MatchEntry e{pick(0, 2) ? "doubles" : "singles",
                 anyone(),
                 anyone(),
                 anyone(),
                 anyone(),
                 pick(0, 15),
                 pick(0, 15)};
    if (pick(0, 5) == 0) e.team1_player2.reset();
    if (pick(0, 5) == 0) e.team2_player2.reset();
    if (pick(0, 3) != 0) {  // mostly four different players
      std::vector<std::int64_t> four = players;
      std::shuffle(four.begin(), four.end(), random);
      e.team1_player1 = four[0];
      e.team2_player1 = four[1];
      if (e.team1_player2) e.team1_player2 = four[2];
      if (e.team2_player2) e.team2_player2 = four[3];
    }
    return e;
  };

  // What each match should hold now: its result and its place.
  struct Expected {
    MatchEntry entry;
    std::int64_t session_id;
  };
  std::map<std::int64_t, Expected> model;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    int action = model.empty() ? 0 : pick(0, 9);
    if (action < 5) {
      auto entry = any_entry();
      auto id = record(entry);
      model[id] = {entry, *conn().fetch_one<std::int64_t>(
                              "SELECT session_id FROM matches WHERE id = ?", id)};
    } else {
      // Old matches as often as recent ones.
      auto it = std::next(model.begin(), pick(0, static_cast<int>(model.size()) - 1));
      if (action < 8) {
        it->second.entry = any_entry();
        edit(it->first, it->second.entry);
      } else {
        remove(it->first);
        model.erase(it);
      }
    }
    if (step % 10 != 9) continue;
    ASSERT_NO_FATAL_FAILURE(expect_chains());
    expect_partner_totals();
    // Each match holds its result's players on their sides, in its own session.
    std::map<std::int64_t, std::multiset<std::pair<std::int64_t, int>>> seats;
    for (const auto& r : rows()) seats[r.match_id].insert({r.player_id, r.team});
    EXPECT_EQ(*conn().fetch_one<std::int64_t>("SELECT COUNT(*) FROM matches"),
              static_cast<std::int64_t>(model.size()));
    for (const auto& [id, expected] : model) {
      std::multiset<std::pair<std::int64_t, int>> want;
      for (int team : {1, 2}) {
        for (auto p : store::side(expected.entry, team)) want.insert({p, team});
      }
      EXPECT_EQ(seats[id], want) << "match " << id;
      EXPECT_EQ(*conn().fetch_one<std::int64_t>("SELECT session_id FROM matches WHERE id = ?", id),
                expected.session_id);
    }
  }
}

}  // namespace
