// Every write on a disk that fills up (or fails) at each statement in turn:
// it must either go through whole with no write refused, or fail with the
// database's error and leave every table exactly as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/pool.h"
#include "store/corrections.h"
#include "store/matches.h"
#include "store/players.h"
#include "store/session_summary.h"
#include "support/journal_faults.h"
#include "support/pool_peer.h"
#include "support/temp_db.h"

namespace {

using store::MatchEntry;

// Players whose rating in a format is not 1500 plus their stored changes in it.
constexpr const char* kLedgerFaults =
    "SELECT COUNT(*) FROM players p WHERE abs(p.singles_rating - 1500 - (SELECT "
    "TOTAL(mp.rating_change) FROM match_participants mp JOIN matches m ON m.id = mp.match_id "
    "WHERE mp.player_id = p.id AND m.match_type != 'doubles')) > 1e-6 OR "
    "abs(p.doubles_rating - 1500 - (SELECT TOTAL(mp.rating_change) FROM match_participants mp "
    "JOIN matches m ON m.id = mp.match_id WHERE mp.player_id = p.id AND m.match_type = "
    "'doubles')) > 1e-6";

// One seat of a match; the fields stand in the order of the columns that "correct" selects.
struct SeatRow {
  std::int64_t player_id;
  std::int32_t team;
};
struct RatingPair {
  double singles, doubles;
};

// Writes under test go through a pool that the test opens itself, while db_ picks their targets
// and checks the ratings afterwards.
class WriteFaultsTest : public testing_support::TempDbTest {
 protected:
  // A club of 24 players and 2,000 recorded matches: deep enough indexes
  // that a write touches many pages.
  void SetUp() override {
    TempDbTest::SetUp();
    for (int i = 0; i < 24; ++i) players_.push_back(add_player("Player " + std::to_string(i)));
    // This pool lasts only for SetUp and opens before the test creates its JournalFaults, so none
    // of the set-up writes can be refused.
    auto pool = db::Pool::open(path_, 1);  // one connection, set to write fast
    ASSERT_TRUE(pool.ok());
    ASSERT_TRUE(unsynchronised(**pool));
    std::mt19937 rng(17);
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(store::record_match({}, **pool, random_match(rng)));
    }
  }

  // The pool's connections skip fsync; the journal is still written.
  static bool unsynchronised(db::Pool& pool) {
    // The synchronous setting belongs to a connection, not to the database file, so one lease
    // covers the whole pool only because both callers open it with a single connection.
    auto lease = db::PoolPeer::acquire(pool);
    return lease && (*lease)->execute_script("PRAGMA synchronous = OFF").ok();
  }

  MatchEntry random_match(std::mt19937& rng) {
    // Shuffling a copy gives four different players and leaves players_ in the order of adding.
    // The second and fourth seats are filled for singles too.
    std::vector<std::int64_t> four = players_;
    std::shuffle(four.begin(), four.end(), rng);
    bool doubles = rng() % 2 == 0;
    // The loser gets 0 to 9 points against 11, so no match is drawn.
    int loser = static_cast<int>(rng() % 10);
    bool first_wins = rng() % 2 == 0;
    return {doubles ? "doubles" : "singles",
            four[0],
            four[1],
            four[2],
            four[3],
            first_wins ? 11 : loser,
            first_wins ? loser : 11};
  }

  // The file header's change counter: it moves with every commit, so an
  // unchanged one means the failed write stored nothing.
  std::uint32_t commits() {
    // The file is opened anew on each call to read what is stored now. The counter is big-endian
    // at bytes 24 to 27: 0, 0, 7, 210 gives 7 * 256 + 210 = 2002.
    std::ifstream file(path_, std::ios::binary);
    unsigned char b[28] = {};
    file.read(reinterpret_cast<char*>(b), sizeof b);
    return std::uint32_t{b[24]} << 24 | std::uint32_t{b[25]} << 16 | std::uint32_t{b[26]} << 8 |
           b[27];
  }

  std::int64_t latest_match() {
    return *db_->fetch_one<std::int64_t>("SELECT MAX(id) FROM matches");
  }

  std::vector<std::int64_t> players_;
};

// Each write is tried with room for 0, 1, 2... journal writes until it succeeds. One that needs
// three fails at budgets 0, 1 and 2 and goes through at 3.
TEST_F(WriteFaultsTest, AFailedStatementFailsTheWholeWrite) {
  using Outcome = std::optional<db::Error>;
  // An empty Outcome means success. The record lambdas unwrap by hand because their error holds
  // the database's error in a field of its own.
  auto outcome = [](const auto& result) -> Outcome {
    if (result) return std::nullopt;
    return result.error();
  };
  // The lambdas share rng and next_name, which move on even when a write fails, so a retry brings
  // another match or name rather than repeating the last one.
  std::mt19937 rng(3);
  int next_name = 0;
  const std::vector<std::pair<const char*, std::function<Outcome(db::Pool&)>>> writes = {
      {"record singles",
       [&](db::Pool& p) {
         auto entry = random_match(rng);
         entry.match_type = "singles";
         auto id = store::record_match({}, p, entry);
         if (id) return Outcome{};
         return Outcome{id.error().error};
       }},
      {"record doubles",
       [&](db::Pool& p) {
         auto entry = random_match(rng);
         entry.match_type = "doubles";
         auto id = store::record_match({}, p, entry);
         if (id) return Outcome{};
         return Outcome{id.error().error};
       }},
      {"undo", [&](db::Pool& p) { return outcome(store::undo_match({}, p, latest_match())); }},
      {"correct",
       [&](db::Pool& p) {
         auto id = latest_match();
         // The first and last seats by id are kept, so a doubles match becomes singles between two
         // of its players, with the score 3 to 11.
         auto seats = *db_->fetch_all<SeatRow>(
             "SELECT player_id, team FROM match_participants WHERE match_id = ? ORDER BY id", id);
         MatchEntry entry{"singles",
                          seats.front().player_id,
                          std::nullopt,
                          seats.back().player_id,
                          std::nullopt,
                          3,
                          11};
         return outcome(store::correct_match({}, p, id, entry));
       }},
      {"remove", [&](db::Pool& p) { return outcome(store::remove_match({}, p, latest_match())); }},
      {"add player",
       [&](db::Pool& p) {
         return outcome(
             store::add_player({}, p, "New " + std::to_string(next_name++), std::nullopt));
       }},
      {"edit player",
       [&](db::Pool& p) {
         // The current ratings are handed back unchanged, because a new value without a matching
         // stored change would break the sum that kLedgerFaults checks.
         auto ratings = *db_->fetch_one<RatingPair>(
             "SELECT singles_rating, doubles_rating FROM players WHERE id = ?", players_[0]);
         return outcome(store::update_player({}, p, players_[0],
                                             {"Renamed " + std::to_string(next_name++),
                                              "a@example.org", ratings.singles, ratings.doubles}));
       }},
      {"summary flag",
       [&](db::Pool& p) {
         return outcome(store::mark_summary_sent(
             {}, p,
             *db_->fetch_one<std::int64_t>("SELECT MIN(id) FROM sessions WHERE summary_sent = 0")));
       }},
  };

  // Must come before the pool: the connection picks up the default VFS when it opens, and reverse
  // destruction closes it before that VFS is unregistered.
  testing_support::JournalFaults faults;
  auto pool = db::Pool::open(path_, 1);  // its connection goes through the faulty disk
  ASSERT_TRUE(pool.ok());
  db::Pool& p = **pool;
  ASSERT_TRUE(unsynchronised(p));
  for (int code : {SQLITE_FULL, SQLITE_IOERR_WRITE}) {
    for (const auto& [what, write] : writes) {
      SCOPED_TRACE(std::string(what) + ", code " + std::to_string(code));
      int failures = 0;
      for (int budget = 0;; ++budget) {
        ASSERT_LT(budget, 500) << "never went through";
        auto before = commits();
        faults.fail_after(budget, code);
        auto failed = write(p);
        faults.heal();
        // The pool has one connection, so a transaction left open here would carry over into the
        // next attempt.
        EXPECT_FALSE((*db::PoolPeer::acquire(p))->in_transaction());
        if (failed) {
          ++failures;
          // The low byte is SQLite's primary code: SQLITE_IOERR_WRITE is 778, and 778 & 0xff is
          // 10, SQLITE_IOERR.
          EXPECT_EQ(failed->code & 0xff, code & 0xff) << budget << ": " << failed->message;
          ASSERT_EQ(commits(), before) << "stored in part at " << budget;
          continue;
        }
        // heal() leaves the refusal count alone, so a success that ignored a refused write still
        // shows here.
        ASSERT_EQ(faults.refused(), 0) << "went through past a failed write at " << budget;
        EXPECT_EQ(*db_->fetch_one<std::int64_t>(kLedgerFaults), 0);
        break;
      }
      // Without a single failure the write never met the faulty journal, and the loop would have
      // proved nothing.
      EXPECT_GT(failures, 0);
    }
  }
}

}  // namespace
