// The profile, read from the totals that triggers keep, must give exactly
// what the seven per-section statements give on the schema they were
// written for (without the two covering indexes), bit for bit in every
// double and in SQLite's order for every tie: on generated databases full
// of ties, and on hand-made cases, and after every kind of write.
#include "store/profile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "db/profile_totals.h"
#include "main/pages/profile.h"
#include "store/corrections.h"
#include "store/import.h"
#include "store/matches.h"
#include "store/players.h"
#include "store/retirement.h"
#include "support/profile_reference.h"
#include "support/temp_db.h"

namespace {

// Every field, doubles as exact hexadecimal, so that a difference shows.
std::string dump(const db::Result<std::optional<store::Profile>>& found) {
  if (!found) return "error: " + found.error().message;
  if (!*found) return "missing";
  const store::Profile& p = **found;
  std::string out = fmt::format("player {} {} {} {:a} {:a} {:a} {:a}\nmatches {} wins {}\n",
                                p.player.id, p.player.name, p.player.email.value_or("-"),
                                p.player.singles_rating, p.player.singles_rd,
                                p.player.doubles_rating, p.player.doubles_rd, p.matches, p.wins);
  for (const auto& h : p.history)
    out += fmt::format("history {:a} {:a} {}\n", h.rating_after, h.rating_change, h.timestamp);
  for (const auto& o : p.opponents)
    out += fmt::format("opponent {} {} {} {}\n", o.id, o.name, o.wins, o.losses);
  for (const auto& r : p.recent)
    out += fmt::format("recent {} {} {} {} {:a} {}\n", r.match_type, r.team1_score, r.team2_score,
                       r.team, r.rating_change, r.timestamp);
  for (const auto& q : p.partners)
    out += fmt::format("partner {} {} {} {} {:a}\n", q.id, q.name, q.wins, q.losses, q.avg_change);
  return out;
}

class ProfileEquivalenceTest : public testing_support::TempDbTest {
 protected:
  struct Seat {
    std::int64_t player;
    int team;
    double change;
  };

  // Writes on one connection in one transaction; rows go in as given, so a
  // test decides their ids.
  // Without foreign keys, rows can be left as another program could leave them.
  template <class F>
  void write(F&& f, bool foreign_keys = true) {
    db::Connection& conn = *db_;
    if (!foreign_keys) {
      ASSERT_TRUE(conn.execute("PRAGMA foreign_keys = OFF").ok());
    }
    ASSERT_TRUE(conn.execute("BEGIN").ok());
    f(conn);
    ASSERT_TRUE(conn.execute("COMMIT").ok());
    ASSERT_TRUE(conn.execute("PRAGMA foreign_keys = ON").ok());
  }
  static std::int64_t match(db::Connection& conn, const std::string& type, int s1, int s2,
                            const std::string& timestamp) {
    EXPECT_TRUE(conn.execute("INSERT INTO sessions (notes) VALUES ('t')").ok());
    return *conn.fetch_one<std::int64_t>(
        "INSERT INTO matches (session_id, match_type, timestamp, team1_score, team2_score) "
        "VALUES ((SELECT MAX(id) FROM sessions), ?, ?, ?, ?) RETURNING id",
        type, timestamp, s1, s2);
  }
  static void seat(db::Connection& conn, std::int64_t match_id, const Seat& s) {
    auto done = conn.execute(
        "INSERT INTO match_participants (match_id, player_id, team, rating_before, rd_before, "
        "volatility_before, rating_after, rd_after, volatility_after, rating_change) "
        "VALUES (?, ?, ?, ?, 350.0, 0.06, ?, 350.0, 0.06, ?)",
        match_id, s.player, s.team, 1500.0, 1500.0 + s.change, s.change);
    EXPECT_TRUE(done.ok()) << done.error().message;
  }

  // The profile as the page reads it, which must be complete here.
  db::Result<std::optional<store::Profile>> profile(std::int64_t id) {
    auto read = store::load_profile({}, *state_.pool, id);
    if (!read) return common::Unexpected{read.error()};
    EXPECT_TRUE(read->complete());
    return std::move(read->value);
  }

  // The profile on the full schema against the seven statements, first on
  // the same schema, then without the covering indexes.
  void expect_identical(const std::vector<std::int64_t>& ids) {
    std::vector<std::string> ours, with_indexes;
    for (auto id : ids) {
      ours.push_back(dump(profile(id)));
      with_indexes.push_back(dump(testing_support::load_profile_reference(*state_.pool, id)));
    }
    ASSERT_TRUE(db_->execute_script("DROP INDEX idx_participants_player_seat").ok());
    ASSERT_TRUE(db_->execute_script("DROP INDEX idx_participants_match_seat").ok());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(ids[i]);
      auto reference = testing_support::load_profile_reference(*state_.pool, ids[i]);
      EXPECT_EQ(ours[i], dump(reference));
      EXPECT_EQ(with_indexes[i], dump(reference));
      if (reference.ok() && *reference) {
        auto again = profile(ids[i]);
        EXPECT_EQ(app::profile_page(*state_.settings, **again).body,
                  app::profile_page(*state_.settings, **reference).body);
      }
    }
  }
};

TEST_F(ProfileEquivalenceTest, GeneratedDatabases) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    TearDown();
    SetUp();
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 9; ++i) ids.push_back(add_player(fmt::format("P{}", 9 - i)));
    // Few distinct times (many ties); changes from 0.001 to 1,000 of either
    // sign; draws; a player on both sides; a match of one seat; the rows of
    // a batch of matches inserted in shuffled order.
    write([&](db::Connection& conn) {
      for (int batch = 0; batch < 30; ++batch) {
        std::vector<std::pair<std::int64_t, Seat>> rows;
        for (int k = 0; k < 8; ++k) {
          bool doubles = pick(3) != 0;
          int s1 = pick(12), s2 = pick(5) == 0 ? s1 : pick(12);
          auto id = match(conn, doubles ? "doubles" : "singles", s1, s2,
                          fmt::format("2024-05-0{} 10:0{}:00", 1 + pick(3), pick(4)));
          int seats = pick(15) == 0 ? 1 : doubles ? 4 : 2;
          for (int s = 0; s < seats; ++s) {
            double size = std::pow(10.0, pick(7) - 3) * (1 + pick(9));
            double change = pick(2) ? size : -size;
            std::int64_t player = ids[static_cast<std::size_t>(pick(9))];
            rows.push_back({id, Seat{player, s < seats / 2 || seats == 1 ? 1 : 2, change}});
          }
        }
        std::shuffle(rows.begin(), rows.end(), rng);
        for (const auto& [m, s] : rows) seat(conn, m, s);
      }
    });
    // A match without its row and a seat without its player, as another
    // program without foreign keys could leave them.
    write(
        [&](db::Connection& conn) {
          seat(conn, 99999, Seat{ids[0], 1, 5.0});
          auto m = match(conn, "doubles", 11, 3, "2024-05-02 10:01:00");
          seat(conn, m, Seat{ids[0], 1, 7.5});
          seat(conn, m, Seat{4242, 1, 7.5});
          seat(conn, m, Seat{ids[1], 2, -7.5});
        },
        false);
    ids.push_back(4242);  // no such player
    expect_identical(ids);
  }
}

TEST_F(ProfileEquivalenceTest, TiesAndSummationOrder) {
  auto me = add_player("Me");
  std::vector<std::int64_t> others;
  // Names against id order, so that a tie broken by name would show.
  for (int i = 0; i < 13; ++i) others.push_back(add_player(fmt::format("Z{:02}", 13 - i)));
  auto mate = others[0];
  // Changes whose sum depends on the order of addition.
  const std::vector<double> changes = {-0.001, 0.003, 1000.0, -0.7, 0.001, 1000.0, 999.999};
  double forward = 0, backward = 0;
  for (double c : changes) forward += c;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) backward += *it;
  ASSERT_NE(forward, backward);

  write([&](db::Connection& conn) {
    std::vector<std::pair<std::int64_t, Seat>> rows;
    // 25 matches at one time: the lists cut inside the tie.
    for (int i = 0; i < 25; ++i) {
      auto m = match(conn, "singles", 11, i % 3 == 0 ? 11 : 5, "2024-05-01 10:00:00");
      rows.push_back({m, Seat{me, 1, static_cast<double>(i)}});
      rows.push_back({m, Seat{others[static_cast<std::size_t>(1 + i % 12)], 2, -1.0}});
    }
    // The partner's matches, with me on both sides of one of them.
    for (std::size_t i = 0; i < changes.size(); ++i) {
      auto m = match(conn, "doubles", 11, 9, "2024-05-01 09:00:00");
      rows.push_back({m, Seat{me, 1, changes[i]}});
      rows.push_back({m, Seat{mate, 1, changes[i]}});
      rows.push_back({m, Seat{i == 3 ? me : others[1], 2, -changes[i]}});
      rows.push_back({m, Seat{others[2], 2, -changes[i]}});
    }
    // Participant rows in reverse match order.
    std::reverse(rows.begin(), rows.end());
    for (const auto& [m, s] : rows) seat(conn, m, s);
  });

  auto mine = profile(me);
  ASSERT_TRUE(mine.ok() && *mine);
  // Summed in match order, although the rows were written the other way round.
  ASSERT_FALSE((*mine)->partners.empty());
  EXPECT_EQ((*mine)->partners[0].id, mate);
  EXPECT_EQ((*mine)->partners[0].avg_change, forward / 7.0);
  EXPECT_NE((*mine)->partners[0].avg_change, backward / 7.0);
  EXPECT_EQ((*mine)->history.size(), 20u);
  EXPECT_EQ((*mine)->opponents.size(), 10u);
  std::vector<std::int64_t> ids = others;
  ids.push_back(me);
  expect_identical(ids);
}

// The tables the profile reads are kept by triggers: after every kind of
// write, by the server or by another program as the sqlite3 shell makes it
// (foreign keys off, recursive triggers off), they must equal a fresh count,
// and every profile the per-section statements.
TEST_F(ProfileEquivalenceTest, KeptTotalsFollowEveryWrite) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(add_player(fmt::format("K{}", i)));
  ASSERT_EQ(ids.front(), 1);  // the outside writes below name players 1 to 8
  ids.push_back(99);          // a player that appears below
  struct Drift {
    std::int64_t seats, totals, pairs, partner_rows;
  };
  auto expect_kept = [&](const std::string& step) {
    SCOPED_TRACE(step);
    auto drift = db_->fetch_one<Drift>(db::kProfileTotalsDrift);
    ASSERT_TRUE(drift.ok()) << drift.error().message;
    EXPECT_EQ(drift->seats, 0);
    EXPECT_EQ(drift->totals, 0);
    EXPECT_EQ(drift->pairs, 0);
    EXPECT_EQ(drift->partner_rows, 0);
    for (auto id : ids) {
      EXPECT_EQ(dump(profile(id)), dump(testing_support::load_profile_reference(*state_.pool, id)))
          << "player " << id;
    }
  };
  auto& pool = *state_.pool;
  auto player = [&](int i) { return ids[static_cast<std::size_t>(i % 8)]; };

  std::vector<std::int64_t> recorded;
  for (int i = 0; i < 24; ++i) {
    const bool doubles = i % 3 != 0;
    store::MatchEntry entry{
        .match_type = doubles ? "doubles" : "singles",
        .team1_player1 = player(i),
        .team1_player2 = doubles ? std::optional(player(i + 1)) : std::nullopt,
        .team2_player1 = player(i + 2),
        .team2_player2 = doubles ? std::optional(player(i + 5)) : std::nullopt,
        .team1_score = 11,
        .team2_score = i % 5 == 0 ? 11 : i % 11,
    };
    auto id = store::record_match({}, pool, entry);
    ASSERT_TRUE(id.ok());
    recorded.push_back(*id);
  }
  expect_kept("recordings");
  ASSERT_TRUE(store::undo_match({}, pool, recorded.back()).ok());
  expect_kept("undo");
  auto corrected =
      store::correct_match({}, pool, recorded.front(),
                           store::MatchEntry{"doubles", ids[5], ids[6], ids[7], ids[0], 3, 11});
  ASSERT_TRUE(corrected.ok() && *corrected == store::Correction::kDone);
  expect_kept("correction of the oldest match");
  auto removed = store::remove_match({}, pool, recorded[10]);
  ASSERT_TRUE(removed.ok() && *removed == store::Correction::kDone);
  expect_kept("removal");
  ASSERT_TRUE(
      store::update_player({}, pool, ids[1], store::PlayerEdit{"Renamed", "r@x.org", 1600, 1400})
          .ok());
  ASSERT_TRUE(store::retire_player({}, pool, ids[2]).ok());
  auto idle = add_player("Idle");
  ASSERT_TRUE(store::delete_player({}, pool, idle).ok());
  expect_kept("player edits");
  ASSERT_TRUE(
      store::import_players({}, pool, {store::ImportedPlayer{1, "New", {}, {}, {}}}, {}, {}).ok());
  auto imported = store::import_matches(
      {}, pool,
      {store::ImportedMatch{
           1, "2099-01-01 10:00:00", "doubles", {"K0", "New"}, {"K3", "K4"}, 11, 7},
       store::ImportedMatch{2, "2099-01-01 10:00:00", "singles", {"Fresh"}, {"K0"}, 5, 11}},
      {}, store::ImportOptions{.create_players = true});
  ASSERT_TRUE(imported.ok() && imported->applied);
  ids.push_back(*db_->fetch_one<std::int64_t>("SELECT id FROM players WHERE name = 'Fresh'"));
  expect_kept("import");

  constexpr const char* kRow =
      "INSERT INTO match_participants (id, match_id, player_id, team, rating_before, rd_before, "
      "volatility_before, rating_after, rd_after, volatility_after, rating_change) VALUES ";
  struct Outside {
    const char* what;
    std::string sql;
    bool foreign_keys;
  };
  const std::vector<Outside> writes = {
      {"seats before their match",
       std::string(kRow) + "(900, 5000, 1, 1, 1500, 350, 0.06, 1510, 350, 0.06, 10.5), "
                           "(901, 5000, 2, 1, 1500, 350, 0.06, 1510, 350, 0.06, 10.25), "
                           "(902, 5000, 3, 2, 1500, 350, 0.06, 1490, 350, 0.06, -10)",
       false},
      {"their match",
       "INSERT INTO matches VALUES (5000, 1, 'doubles', '2099-02-01 10:00:00', 11, 4)", false},
      {"a new seat in it",
       std::string(kRow) + "(903, 5000, 4, 2, 1500, 350, 0.06, 1490, 350, 0.06, -10)", false},
      {"scores and time",
       "UPDATE matches SET team1_score = 2, timestamp = '2099-03-01 00:00:00' "
       "WHERE id = 5000",
       false},
      {"type",
       "UPDATE matches SET match_type = 'singles' WHERE id = (SELECT MIN(id) FROM matches "
       "WHERE match_type = 'doubles')",
       false},
      {"a match id", "UPDATE matches SET id = 6000 WHERE id = (SELECT MIN(id) FROM matches)",
       false},
      {"a match replaced",
       "INSERT OR REPLACE INTO matches VALUES (5000, 1, 'doubles', '2099-01-01 10:00:00', 4, 11)",
       false},
      {"a match replaced, foreign keys on",
       "INSERT OR REPLACE INTO matches VALUES ((SELECT MAX(id) FROM matches WHERE id < 5000), 1, "
       "'singles', '2099-01-01 10:00:00', 9, 9)",
       true},
      {"a match deleted", "DELETE FROM matches WHERE id = (SELECT MIN(id) FROM matches)", false},
      {"a seat's side", "UPDATE match_participants SET team = 3 - team WHERE id = 901", false},
      {"a seat's player", "UPDATE match_participants SET player_id = 5 WHERE id = 902", false},
      {"a seat's ratings",
       "UPDATE match_participants SET rating_change = rating_change + 0.1, rating_after = 1234.5 "
       "WHERE match_id = 5000",
       false},
      {"a seat's id", "UPDATE match_participants SET id = 950 WHERE id = 903", false},
      {"a seat's match",
       "UPDATE match_participants SET match_id = (SELECT MAX(id) FROM matches WHERE id < 5000) "
       "WHERE id = 950",
       false},
      {"a seat replaced by another player's in another match",
       std::string("INSERT OR REPLACE INTO match_participants (id, match_id, player_id, team, "
                   "rating_before, rd_before, volatility_before, rating_after, rd_after, "
                   "volatility_after, rating_change) VALUES (900, (SELECT MIN(id) FROM matches), "
                   "6, 2, 1500, 350, 0.06, 1507, 350, 0.06, 7)"),
       false},
      {"a seat replaced as it was",
       "INSERT OR REPLACE INTO match_participants SELECT * FROM match_participants WHERE id = 901",
       false},
      {"a seat deleted", "DELETE FROM match_participants WHERE id = 902", false},
      {"a seat of no player",
       std::string(kRow) + "(960, 5000, 99, 1, 1500, 350, 0.06, 1501, 350, 0.06, 1)", false},
      {"the player comes", "INSERT INTO players (id, name) VALUES (99, 'Late')", false},
      {"a player renamed", "UPDATE players SET name = 'Outside' WHERE id = 4", false},
      {"a player replaced", "INSERT OR REPLACE INTO players (id, name) VALUES (7, 'Seven')", false},
      {"a player with matches deleted", "DELETE FROM players WHERE id = 6", false},
      {"a player deleted, foreign keys on", "DELETE FROM players WHERE id = 8", true},
      {"a session deleted, foreign keys on",
       "DELETE FROM sessions WHERE id = (SELECT session_id FROM matches ORDER BY id LIMIT 1 "
       "OFFSET 3)",
       true},
  };
  for (const auto& w : writes) {
    write(
        [&](db::Connection& conn) {
          auto done = conn.execute_script(w.sql.c_str());
          ASSERT_TRUE(done.ok()) << w.what << ": " << done.error().message;
        },
        w.foreign_keys);
    expect_kept(w.what);
  }
}

}  // namespace
