/*
 * Tests the database layer against real SQLite files: the schema with its triggers, the pool's
 * leases and writer turn, the check for a replaced file, the binding and reading of statements,
 * and the change log. The fixture's db_ sets up and inspects rows while state_.pool is under test,
 * both on the file at path_. Connections opened directly stand for other programs and share no
 * writer queue with the pool. Many tests depend on where a scope ends, since that is what gives a
 * lease back or rolls a write session back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/change_log.h"
#include "db/migrations.h"
#include "db/session.h"
#include "store/daily_report.h"
#include "support/pool_peer.h"
#include "support/temp_db.h"

namespace {

using testing_support::TempDbTest;

struct NameRow {
  std::string type;
  std::string name;
};

class SchemaTest : public TempDbTest {};

TEST_F(SchemaTest, FirstStartCreatesTablesIndicesAndSequenceQuietly) {
  // The fixture already migrated once (into a missing directory); a second
  // run against the same file must print nothing.
  ::testing::internal::CaptureStderr();
  db::run_migrations(*state_.pool);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // The indices SQLite makes by itself for UNIQUE constraints are left out. sqlite_sequence is
  // also SQLite's own, made for AUTOINCREMENT, but stays in the list. A new table, index or
  // trigger has to be added below at its sorted place.
  auto rows = db_->fetch_all<NameRow>(
                     "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%' "
                     "ORDER BY type, name")
                  .value_or({});
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.type + ":" + r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"index:idx_day_seats_match",
                                             "index:idx_matches_odd_time",
                                             "index:idx_matches_session",
                                             "index:idx_matches_timestamp",
                                             "index:idx_participants_match",
                                             "index:idx_participants_match_seat",
                                             "index:idx_participants_player",
                                             "index:idx_participants_player_match",
                                             "index:idx_participants_player_seat",
                                             "index:idx_players_doubles_rating",
                                             "index:idx_players_name",
                                             "index:idx_players_singles_rating",
                                             "index:idx_profile_seats_latest",
                                             "index:idx_profile_seats_match",
                                             "index:idx_sessions_start_time",
                                             "table:club_counts",
                                             "table:day_seats",
                                             "table:form_tokens",
                                             "table:match_participants",
                                             "table:matches",
                                             "table:partner_seats",
                                             "table:partner_totals",
                                             "table:player_day_totals",
                                             "table:players",
                                             "table:profile_pair_totals",
                                             "table:profile_partner_rows",
                                             "table:profile_seats",
                                             "table:profile_totals",
                                             "table:retired_players",
                                             "table:seasons",
                                             "table:sessions",
                                             "table:sqlite_sequence",
                                             "trigger:club_counts_matches_delete",
                                             "trigger:club_counts_matches_insert",
                                             "trigger:club_counts_players_delete",
                                             "trigger:club_counts_players_insert",
                                             "trigger:club_counts_sessions_delete",
                                             "trigger:club_counts_sessions_insert",
                                             "trigger:day_seats_take_back",
                                             "trigger:day_totals_delete",
                                             "trigger:day_totals_insert",
                                             "trigger:day_totals_match_update",
                                             "trigger:day_totals_update",
                                             "trigger:partner_totals_delete",
                                             "trigger:partner_totals_insert",
                                             "trigger:partner_totals_match_delete",
                                             "trigger:partner_totals_match_update",
                                             "trigger:partner_totals_update",
                                             "trigger:profile_seats_delete",
                                             "trigger:profile_seats_insert",
                                             "trigger:profile_seats_match_delete",
                                             "trigger:profile_seats_match_insert",
                                             "trigger:profile_seats_match_renumber",
                                             "trigger:profile_seats_match_update",
                                             "trigger:profile_seats_rating_change",
                                             "trigger:profile_seats_take_back",
                                             "trigger:profile_seats_update"}));

  auto players_sql =
      db_->fetch_one<std::string>("SELECT sql FROM sqlite_master WHERE name = 'players'");
  ASSERT_TRUE(players_sql.ok());
  // SQLite keeps the text of a CREATE TABLE as it was written, comments included, so the comments
  // inside the schema's SQL can be read back from the file and are checked here as a part of it.
  EXPECT_NE(players_sql->find("    -- Glicko2 RD (Rating Deviation): Confidence in rating (lower = "
                              "more confident; ~30 = highly confident)\n    singles_rd REAL"),
            std::string::npos);
}

TEST_F(SchemaTest, TriggersOfAnOlderSchemaAreReplacedByTodays) {
  struct TriggerRow {
    std::string name;
    std::string sql;
    bool operator==(const TriggerRow&) const = default;
  };
  // Compares bodies and not only names, because a trigger left over from an older schema has the
  // same name as today's.
  auto triggers = [&] {
    return db_
        ->fetch_all<TriggerRow>(
            "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name")
        .value_or({});
  };
  const auto today = triggers();
  // The older kinds: partner totals without their seats, day and profile
  // triggers that took a seat back in their own bodies (no delete trigger
  // on the seats).
  ASSERT_TRUE(db_->execute_script(R"sql(
DROP TRIGGER day_seats_take_back;
DROP TRIGGER profile_seats_take_back;
DROP TRIGGER partner_totals_insert;
CREATE TRIGGER partner_totals_insert AFTER INSERT ON match_participants BEGIN SELECT 1; END;
DROP TRIGGER day_totals_update;
CREATE TRIGGER day_totals_update AFTER UPDATE ON match_participants BEGIN SELECT 2; END;
DROP TRIGGER profile_seats_match_renumber;
CREATE TRIGGER profile_seats_match_renumber AFTER UPDATE ON matches BEGIN SELECT 3; END;
)sql")
                  .ok());
  ::testing::internal::CaptureStderr();
  // Two triggers have to come back and three have to be swapped for today's bodies. Creating only
  // what is missing would leave the SELECT 1, 2 and 3 bodies in place, and the comparison with
  // `today` would fail.
  db::run_migrations(*state_.pool);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(triggers(), today);
}

TEST_F(SchemaTest, NewPlayerTakesTheDefaults) {
  struct Defaults {
    double sr, srd, sv, dr, drd, dv;
    std::int64_t same_times;
    std::optional<std::string> email;
  };
  add_player("Ann");
  // Rows are filled by position, so the columns follow the order of the struct's members. The
  // comparison of the two times comes back as 1 when they are equal, which shows that both
  // defaults were taken from the same moment.
  auto row = db_->fetch_one<Defaults>(
      "SELECT singles_rating, singles_rd, singles_volatility, doubles_rating, doubles_rd, "
      "doubles_volatility, created_at = last_played, email FROM players");
  ASSERT_TRUE(row.ok()) << row.error().message;
  EXPECT_EQ(row->sr, 1500.0);
  EXPECT_EQ(row->srd, 350.0);
  EXPECT_EQ(row->sv, 0.06);
  EXPECT_EQ(row->dr, 1500.0);
  EXPECT_EQ(row->drd, 350.0);
  EXPECT_EQ(row->dv, 0.06);
  EXPECT_EQ(row->same_times, 1);
  EXPECT_EQ(row->email, std::nullopt);
}

TEST_F(SchemaTest, ConstraintsHold) {
  add_player("Ann");
  auto dup = db_->execute("INSERT INTO players (name) VALUES (?)", "Ann");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: players.name");
  EXPECT_EQ(dup.error().code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_TRUE(dup.error().unique_violation());
  // Names are unique by exact case, so "ann" can stand beside "Ann".
  EXPECT_TRUE(db_->execute("INSERT INTO players (name) VALUES (?)", "ann").ok());

  ASSERT_TRUE(db_->execute("INSERT INTO sessions (notes) VALUES ('s')").ok());
  // Only the capital letter is wrong here; match types are stored in lower case. The failed CHECK
  // is a constraint error too, yet must not pass for a duplicate, which callers ask about with
  // unique_violation().
  auto bad_type = db_->execute(
      "INSERT INTO matches (session_id, match_type, team1_score, team2_score) VALUES (1, ?, 1, 2)",
      "Doubles");
  ASSERT_FALSE(bad_type.ok());
  EXPECT_NE(bad_type.error().message.find("CHECK constraint failed"), std::string::npos);
  EXPECT_EQ(bad_type.error().code, SQLITE_CONSTRAINT_CHECK);
  EXPECT_FALSE(bad_type.error().unique_violation());

  ASSERT_TRUE(db_->execute("INSERT INTO matches (session_id, match_type, team1_score, team2_score) "
                           "VALUES (1, 'singles', 11, 5)")
                  .ok());
  // The match is fixed to id 1, the one inserted just above, so the two placeholders are the
  // player and the team. Each refused row below has just one of them wrong.
  constexpr const char* kParticipant =
      "INSERT INTO match_participants (match_id, player_id, team, rating_before, rd_before, "
      "volatility_before, rating_after, rd_after, volatility_after, rating_change) "
      "VALUES (1, ?, ?, 1500, 350, 0.06, 1500, 350, 0.06, 0)";
  EXPECT_FALSE(db_->execute(kParticipant, std::int64_t{1}, 3).ok());    // team 3
  EXPECT_FALSE(db_->execute(kParticipant, std::int64_t{999}, 1).ok());  // no such player
  ASSERT_TRUE(db_->execute(kParticipant, std::int64_t{1}, 1).ok());

  // Deleting the match takes its participants and leaves its session.
  ASSERT_TRUE(db_->execute("DELETE FROM matches WHERE id = 1").ok());
  EXPECT_EQ(*db_->fetch_one<std::int64_t>("SELECT COUNT(*) FROM match_participants"), 0);
  EXPECT_EQ(*db_->fetch_one<std::int64_t>("SELECT COUNT(*) FROM sessions"), 1);
}

TEST(Migrations, AForeignTableIsKeptAndTheFailingIndexReported) {
  // The folder has a fixed name, so whatever an interrupted run left behind is removed before it
  // is used.
  auto dir = std::filesystem::temp_directory_path() / "rallyboard-foreign-table";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto path = (dir / "old.db").string();
  {
    auto conn = db::Connection::open(path);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(
        (*conn)->execute_script("CREATE TABLE players (id INTEGER PRIMARY KEY, name TEXT)").ok());
  }
  ::testing::internal::CaptureStderr();
  auto pool = db::create_pool(path);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pool.ok());
  // The pool opens in spite of the error. The players table keeps its two columns, since a table
  // that is already there is not altered, and match_participants shows that the migration goes on
  // after a statement has failed.
  EXPECT_NE(err.find("Migration error: no such column: singles_rating"), std::string::npos) << err;
  EXPECT_EQ(err.find("already exists"), std::string::npos);
  auto check = db::Connection::open(path);
  ASSERT_TRUE(check.ok());
  auto cols =
      (*check)->fetch_one<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info('players')");
  EXPECT_EQ(*cols, 2);
  EXPECT_EQ(*(*check)->fetch_one<std::int64_t>(
                "SELECT COUNT(*) FROM sqlite_master WHERE name = 'match_participants'"),
            1);
  // Both the single connection and the pool are closed before their folder is deleted.
  check->reset();
  pool->reset();
  std::filesystem::remove_all(dir);
}

TEST(CreatePool, AnUnopenableFileIsAnError) {
  // No folder can be made under /proc, whatever rights the test runs with, so the open has to
  // fail.
  auto pool = db::create_pool("/proc/rallyboard/cannot/exist.db");
  ASSERT_FALSE(pool.ok());
  EXPECT_NE(pool.error().message.find("unable to open database file"), std::string::npos);
}

// Threads that ask the pool for its data version without pause, as a busy
// server's requests do, until it goes out of scope (also on a failed ASSERT).
class BusyLookers {
 public:
  // The threads keep a reference to the pool, so it has to outlive this object.
  explicit BusyLookers(const db::Pool& pool) {
    for (int i = 0; i < 3; ++i) {
      threads_.emplace_back([this, &pool] {
        while (!done_.load()) (void)pool.data_version();
      });
    }
  }
  ~BusyLookers() {
    // Must be set before the joins, as the loops end on nothing else.
    done_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  // Declared before threads_, so that it is initialised when the first thread reads it.
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

// Rows other programs write as SQLite lets them.
class OutsideWriteTest : public TempDbTest {
 protected:
  // Players a and b form team 1 and c and d team 2. The rating figures are the same whoever wins,
  // which does no harm here because partner totals count games and scores only.
  std::int64_t doubles(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d, int s1,
                       int s2) {
    return insert_match("doubles", s1, s2,
                        {{a, 1, 10, 1510}, {b, 1, 10, 1510}, {c, 2, -10, 1490}, {d, 2, -10, 1490}});
  }
};

// With recursive triggers off, SQLite fires no delete trigger for the row that a REPLACE pushes
// out. The totals must therefore take the old seat back in some other way, or a replaced seat
// would be counted twice.
TEST_F(OutsideWriteTest, PartnerTotalsHoldUnderInsertOrReplace) {
  std::vector<std::int64_t> p;
  for (const char* name : {"Ann", "Bob", "Cy", "Di", "Eve"}) p.push_back(add_player(name));
  auto first = doubles(p[0], p[1], p[2], p[3], 11, 5);
  doubles(p[0], p[2], p[1], p[3], 4, 11);
  auto other = db::Connection::open(path_);  // recursive triggers off, as by default
  ASSERT_TRUE(other.ok());
  // Bob's seat in the first match. Using its id again makes each INSERT below collide with that
  // row and replace it, instead of adding a seat.
  auto id = *(*other)->fetch_one<std::int64_t>(
      "SELECT id FROM match_participants WHERE match_id = ? AND player_id = ?", first, p[1]);
  // Bob's row written again as it is, then his seat given to Eve, then
  // Eve's moved to team 2.
  for (auto [player, team] : {std::pair{p[1], 1}, std::pair{p[4], 1}, std::pair{p[4], 2}}) {
    ASSERT_TRUE((*other)
                    ->execute("INSERT OR REPLACE INTO match_participants (id, match_id, player_id, "
                              "team, rating_before, rd_before, volatility_before, rating_after, "
                              "rd_after, volatility_after, rating_change) "
                              "VALUES (?, ?, ?, ?, 1500, 350, 0.06, 1510, 350, 0.06, 10)",
                              id, first, player, team)
                    .ok());
    struct Pair {
      std::int64_t a, b, games, wins;
      bool operator==(const Pair&) const = default;
    };
    // The totals may hold pairs that have gone back to zero. The recount below never yields such
    // pairs, so they are left out here. As an example, giving Bob's seat to Eve takes Ann and Bob
    // from 1 game and 1 win to 0 and 0, and gives Ann and Eve 1 and 1. Moving Eve to team 2 then
    // pairs her with Cy and with Di, 1 game and no win each.
    auto kept = *(*other)->fetch_all<Pair>(
        "SELECT player1_id, player2_id, games_together, wins_together FROM partner_totals "
        "WHERE games_together != 0 OR wins_together != 0 ORDER BY 1, 2");
    // Counts afresh from the participant rows. The condition player_id < player_id takes each pair
    // once, with the smaller id first as in the totals.
    auto counted = *(*other)->fetch_all<Pair>(
        "SELECT mp1.player_id, mp2.player_id, COUNT(*), SUM(CASE WHEN (mp1.team = 1 AND "
        "m.team1_score > m.team2_score) OR (mp1.team = 2 AND m.team2_score > m.team1_score) "
        "THEN 1 ELSE 0 END) FROM match_participants mp1 JOIN match_participants mp2 "
        "ON mp1.match_id = mp2.match_id AND mp1.player_id < mp2.player_id AND mp1.team = mp2.team "
        "JOIN matches m ON m.id = mp1.match_id WHERE m.match_type = 'doubles' "
        "GROUP BY 1, 2 ORDER BY 1, 2");
    EXPECT_EQ(kept, counted) << "after giving the seat to " << player << " on team " << team;
  }
}

TEST_F(OutsideWriteTest, ATimestampInAnyFormIsStoredAndFoundOnItsDay) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  // date() converts an offset to UTC: 23:30 at -02:00 is 01:30 on the next day, so that match
  // belongs to 2024-05-02. For "garbage" it gives NULL, which equals no day, yet the insert itself
  // must succeed.
  for (const char* when : {"now", "2024-05-01T10:00:00", "2024-05-01 23:30:00-02:00",
                           "2024-05-01 18:30:00", "2024-05-02 00:00:00", "garbage"}) {
    EXPECT_GT(insert_match("singles", 11, 5, {{ann, 1, 40, 1540}, {bob, 2, -40, 1460}}, when), 0)
        << when;
  }
  auto today = *db_->fetch_one<std::string>("SELECT date('now')");
  for (const auto& day : {today, std::string("2024-05-01"), std::string("2024-05-02")}) {
    // The yardstick works out the date of every row, whatever form its timestamp has. day_matches
    // must find the same ids in the same order.
    auto straightforward = *db_->fetch_all<std::int64_t>(
        "SELECT id FROM matches m WHERE date(m.timestamp) = ? ORDER BY m.timestamp, m.id", day);
    auto matches = db::read_together({}, *state_.pool, [&](db::ReadSession& session) {
      return store::day_matches(session, day);
    });
    ASSERT_TRUE(matches.ok()) << matches.error().message;
    ASSERT_TRUE(matches->complete());
    std::vector<std::int64_t> found;
    for (const auto& m : matches->value) found.push_back(m.id);
    EXPECT_EQ(found, straightforward) << day;
    EXPECT_FALSE(found.empty()) << day;
  }
}

class PoolTest : public TempDbTest {};

bool can_read(db::Pool& pool, const common::RequestContext& ctx = {}) {
  // The callback runs no statement, so the answer depends only on whether a read session could be
  // had.
  return db::read_together(ctx, pool, [](db::ReadSession&) { return 0; }).complete();
}

TEST_F(PoolTest, LendsAtMostFiveConnectionsAndWaitsForAReturn) {
  std::vector<db::Lease> held;
  for (int i = 0; i < 5; ++i) {
    auto lease = db::PoolPeer::acquire(*state_.pool);
    ASSERT_TRUE(lease.ok());
    held.push_back(std::move(*lease));
  }
  auto sixth = std::async(std::launch::async, [&] { return can_read(*state_.pool); });
  // A timeout here means the sixth reader is waiting. Had it been refused at once, the future
  // would be ready with false.
  EXPECT_EQ(sixth.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Destroying one lease hands its connection back, which is what lets the waiting reader go on.
  held.pop_back();
  EXPECT_TRUE(sixth.get());
}

TEST_F(PoolTest, EveryConnectionEnforcesForeignKeys) {
  // Foreign key enforcement is set per connection and SQLite has it off by default. The leases are
  // held together because five taken one after another could all be the same connection.
  std::vector<db::Lease> held;
  for (int i = 0; i < 5; ++i) {
    auto lease = db::PoolPeer::acquire(*state_.pool);
    ASSERT_TRUE(lease.ok());
    EXPECT_EQ(*(*lease)->fetch_one<std::int64_t>("PRAGMA foreign_keys"), 1) << i;
    held.push_back(std::move(*lease));
  }
}

TEST_F(PoolTest, AnUncommittedWriteSessionRollsBack) {
  {
    // This session ends without a commit, the one further down with it. In both cases db_ counts
    // after the scope has closed, so it sees only what reached the file.
    auto session = state_.pool->acquire_writer({});
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(session->execute("INSERT INTO players (name) VALUES ('Ann')").ok());
    // Its reads see its own change.
    EXPECT_EQ(*session->fetch_one<std::int64_t>("SELECT COUNT(*) FROM players"), 1);
  }
  EXPECT_EQ(*db_->fetch_one<std::int64_t>("SELECT COUNT(*) FROM players"), 0);
  {
    auto session = state_.pool->acquire_writer({});
    ASSERT_TRUE(session->execute("INSERT INTO players (name) VALUES ('Ann')").ok());
    ASSERT_TRUE(session->commit().ok());
  }
  EXPECT_EQ(*db_->fetch_one<std::int64_t>("SELECT COUNT(*) FROM players"), 1);
}

// When SQLite has ended a transaction by itself, the connection is back in autocommit mode, where
// the next INSERT would be stored alone and leave half of the work behind. So the insert of Bob
// must be refused, and the commit must report failure instead of passing over the lost first row.
TEST_F(PoolTest, AfterTheDatabaseRollsBackNoLaterStatementCommitsOnItsOwn) {
  auto conn = db::PoolPeer::acquire(*state_.pool);
  ASSERT_TRUE(conn.ok());
  {
    auto tx = db::Transaction::begin_immediate(**conn);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE((*conn)->execute("INSERT INTO players (name) VALUES ('Ann')").ok());
    // What SQLite does by itself after a disk-full or I/O error.
    ASSERT_TRUE((*conn)->execute_script("ROLLBACK").ok());
    EXPECT_FALSE((*conn)->execute("INSERT INTO players (name) VALUES ('Bob')").ok());
    EXPECT_FALSE(tx->commit().ok());
  }
  EXPECT_EQ(*(*conn)->fetch_one<std::int64_t>("SELECT COUNT(*) FROM players"), 0);
}

TEST_F(PoolTest, AConnectionReturnedInsideATransactionIsRolledBack) {
  {
    // The transaction is opened by a bare statement and not through db::Transaction, so no guard
    // object ends it. Only the pool's handling of the returned connection can.
    auto conn = db::PoolPeer::acquire(*state_.pool);
    ASSERT_TRUE(conn.ok());
    // A transaction left open, as a failed COMMIT or ROLLBACK leaves it.
    ASSERT_TRUE((*conn)->execute_script("BEGIN IMMEDIATE").ok());
    ASSERT_TRUE((*conn)->execute("INSERT INTO players (name) VALUES ('Ann')").ok());
  }
  // The only idle connection is the one just returned.
  auto next = db::PoolPeer::acquire(*state_.pool);
  ASSERT_TRUE(next.ok());
  EXPECT_FALSE((*next)->in_transaction());
  EXPECT_EQ(*(*next)->fetch_one<std::int64_t>("SELECT COUNT(*) FROM players"), 0);
  // And it holds no lock: another connection can write at once.
  auto other = db::Connection::open(path_);
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE((*other)->execute("INSERT INTO players (name) VALUES ('Bob')").ok());
}

TEST_F(PoolTest, ACommitAfterTheDatabaseRolledBackReportsTheFirstError) {
  // RAISE(ROLLBACK) ends the whole transaction as a full disk does.
  ASSERT_TRUE(db_->execute_script("CREATE TRIGGER full BEFORE INSERT ON sessions BEGIN "
                                  "SELECT RAISE(ROLLBACK, 'database or disk is full'); END")
                  .ok());
  auto conn = db::PoolPeer::acquire(*state_.pool);
  ASSERT_TRUE(conn.ok());
  auto tx = db::Transaction::begin_immediate(**conn);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE((*conn)->execute("INSERT INTO players (name) VALUES ('Ann')").ok());
  auto failed = (*conn)->execute("INSERT INTO sessions (notes) VALUES ('x')");
  ASSERT_FALSE(failed.ok());
  // Refused although its own statement is fine, because the transaction it belonged to is gone.
  EXPECT_FALSE((*conn)->execute("INSERT INTO players (name) VALUES ('Bob')").ok());
  auto done = tx->commit();
  ASSERT_FALSE(done.ok());
  // The caller learns why the work was lost. The error of the refused insert, or a complaint that
  // no transaction is active, would hide the full disk.
  EXPECT_EQ(done.error().message, "database or disk is full");
  EXPECT_EQ(done.error().code, failed.error().code);
  EXPECT_EQ(*(*conn)->fetch_one<std::int64_t>("SELECT COUNT(*) FROM players"), 0);

  // The next transaction on the connection starts clean.
  auto again = db::Transaction::begin_immediate(**conn);
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE((*conn)->execute("INSERT INTO players (name) VALUES ('Cy')").ok());
  EXPECT_TRUE(again->commit().ok());
}

// Each on a connection of its own, as other programs would write.
TEST_F(PoolTest, ConcurrentWritersWaitForTheLockInsteadOfFailing) {
  // Eight threads with 25 inserts each make 200 rows. Thread and index are both part of the name,
  // so no two names collide and a failure can only come from the lock or the connection.
  constexpr int kThreads = 8, kInserts = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto own = db::Connection::open(path_);
      ASSERT_TRUE(own.ok());
      for (int i = 0; i < kInserts; ++i) {
        auto name = "p" + std::to_string(t) + "-" + std::to_string(i);
        if (!(*own)->execute("INSERT INTO players (name) VALUES (?)", name).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(*db_->fetch_one<std::int64_t>("SELECT COUNT(*) FROM players"), kThreads * kInserts);
}

// The writer turn goes to waiting writers in the order they came.
TEST_F(PoolTest, WritersTakeTheirTurnInArrivalOrder) {
  // Holds the turn while the six writers line up; otherwise the first of them would be served at
  // once and nothing would queue.
  auto first = state_.pool->acquire_writer({});
  ASSERT_TRUE(first.ok());
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> writers;
  for (int i = 0; i < 6; ++i) {
    writers.emplace_back([&, i] {
      // Lives until the end of the lambda, so `i` is recorded before the turn passes on. That
      // makes the order of the list the order of the turns, and not of the race for the mutex.
      auto w = state_.pool->acquire_writer({});
      ASSERT_TRUE(w.ok());
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // queued in this order
  }
  { auto done = std::move(*first); }
  for (auto& w : writers) w.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A lock held elsewhere (another connection, as another process would)
// fails every queued writer after about the wait timeout, with the
// database's text, not after the sum of their waits; readers are not queued
// behind the writers.
TEST_F(PoolTest, AnOutsideLockFailsQueuedWritersAfterOneTimeout) {
  using namespace std::chrono;
  // Four writers that each waited their own 400 ms in turn would need 1600 ms. The test allows
  // 800, so they have to share one wait.
  constexpr milliseconds kTimeout{400};
  auto pool = db::Pool::open(path_, 5, kTimeout);
  ASSERT_TRUE(pool.ok());
  // A bare SQLite handle keeps this lock out of the pool's writer queue, as a lock held by another
  // process would be.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto started = steady_clock::now();
  std::vector<std::future<std::string>> outcomes;
  for (int i = 0; i < 4; ++i) {
    outcomes.push_back(std::async(std::launch::async, [&] {
      auto w = (*pool)->acquire_writer({});
      return w ? std::string("began") : w.error().message;
    }));
  }
  // Compares only the 18 characters of SQLite's own text, so the message may go on after them.
  for (auto& o : outcomes) EXPECT_EQ(o.get().substr(0, 18), "database is locked");
  EXPECT_LT(steady_clock::now() - started, 2 * kTimeout);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  // Once the lock is gone, the busy timeout is back to its own length.
  EXPECT_TRUE((*pool)->acquire_writer({}).ok());
}

TEST_F(PoolTest, AWriterWaitsForTheTurnNoLongerThanTheTimeout) {
  using namespace std::chrono;
  auto pool = db::Pool::open(path_, 5, milliseconds(200));
  ASSERT_TRUE(pool.ok());
  // Held by this same thread until the test ends, so the second call can never get the turn and
  // has to run into its timeout.
  auto holder = (*pool)->acquire_writer({});
  ASSERT_TRUE(holder.ok());
  auto started = steady_clock::now();
  auto late = (*pool)->acquire_writer({});
  ASSERT_FALSE(late.ok());
  // Ten milliseconds of slack below the 200 for the coarseness of timers.
  EXPECT_GE(steady_clock::now() - started, milliseconds(190));
  EXPECT_EQ(late.error().message.substr(0, 18), "database is locked");
  EXPECT_TRUE(can_read(**pool));  // readers take no turn
}

TEST_F(PoolTest, TextIsBoundNeverPasted) {
  // Pasted into the statement, the quote and bracket would end the VALUES list and the rest would
  // run as SQL. Bound as an argument, the whole text is one value and comes back letter for
  // letter.
  const std::string name = "Robert'); DROP TABLE players;--";
  ASSERT_TRUE(db_->execute("INSERT INTO players (name) VALUES (?)", name).ok());
  EXPECT_EQ(*db_->fetch_one<std::string>("SELECT name FROM players"), name);
}

// SQLite's extended codes keep the primary code in their low byte. The snapshot and shared-cache
// variants must therefore count as busy or locked like their plain forms. Duplicates need the full
// code, because a failed CHECK or foreign key has the same primary code as a failed UNIQUE. A
// repeated primary key counts as a duplicate as well.
TEST(DbError, PredicatesTellTheCasesApart) {
  struct Case {
    int code;
    bool busy_or_locked;
    bool unique;
  };
  for (const Case& c : {
           Case{SQLITE_BUSY, true, false},
           Case{SQLITE_BUSY_SNAPSHOT, true, false},
           Case{SQLITE_LOCKED, true, false},
           Case{SQLITE_LOCKED_SHAREDCACHE, true, false},
           Case{SQLITE_CONSTRAINT_UNIQUE, false, true},
           Case{SQLITE_CONSTRAINT_PRIMARYKEY, false, true},
           Case{SQLITE_CONSTRAINT_CHECK, false, false},
           Case{SQLITE_CONSTRAINT_FOREIGNKEY, false, false},
           Case{SQLITE_FULL, false, false},
           Case{SQLITE_IOERR_WRITE, false, false},
       }) {
    db::Error e{c.code, "x"};
    EXPECT_EQ(e.busy_or_locked(), c.busy_or_locked) << c.code;
    EXPECT_EQ(e.unique_violation(), c.unique) << c.code;
  }
}

TEST_F(PoolTest, AWriteLockHeldElsewhereIsBusy) {
  auto holder = db::Connection::open(path_);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE((*holder)->execute_script("BEGIN EXCLUSIVE").ok());
  auto conn = db::PoolPeer::acquire(*state_.pool);
  ASSERT_TRUE(conn.ok());
  // Otherwise the insert would first sit out the connection's busy timeout before it failed.
  ASSERT_TRUE((*conn)->execute_script("PRAGMA busy_timeout = 0").ok());  // fail at once
  auto blocked = (*conn)->execute("INSERT INTO players (name) VALUES ('Ann')");
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().busy_or_locked()) << blocked.error().code;
  EXPECT_EQ(blocked.error().message, "database is locked");
  ASSERT_TRUE((*holder)->execute_script("ROLLBACK").ok());
}

class StatementShapeTest : public TempDbTest {};

TEST_F(StatementShapeTest, ArgumentsMustMatchThePlaceholders) {
  // Two placeholders, tried with one argument, with three and, at the end, with the right number.
  // The message quotes the statement so that the faulty call can be found.
  constexpr const char* kInsert = "INSERT INTO players (name, email) VALUES (?, ?)";
  auto too_few = db_->execute(kInsert, "Ann");
  ASSERT_FALSE(too_few.ok());
  EXPECT_EQ(too_few.error().code, SQLITE_RANGE);
  EXPECT_EQ(too_few.error().message,
            std::string("statement takes 2 arguments, 1 given: ") + kInsert);
  auto too_many = db_->execute(kInsert, "Ann", "a@example.com", "extra");
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().code, SQLITE_RANGE);
  // SQLite reads an unbound placeholder as NULL, and id = NULL matches nothing. Without the check,
  // a forgotten argument would look like an empty list.
  auto none = db_->fetch_all<std::int64_t>("SELECT id FROM players WHERE id = ?");
  EXPECT_FALSE(none.ok());
  // Nothing was stored by the refused statements, and the cached statement still works.
  EXPECT_EQ(*db_->fetch_one<std::int64_t>("SELECT COUNT(*) FROM players"), 0);
  // No value is still an argument: it fills the second placeholder and stores NULL.
  EXPECT_TRUE(db_->execute(kInsert, "Ann", std::nullopt).ok());
}

TEST_F(StatementShapeTest, ColumnsMustMatchTheRow) {
  add_player("Ann");
  struct Two {
    std::int64_t id;
    std::string name;
  };
  // A list fails on the column count even before its values matter. A plain number or text counts
  // as a row of one column, so two columns for an integer are refused as well.
  auto fewer = db_->fetch_all<Two>("SELECT id FROM players");
  ASSERT_FALSE(fewer.ok());
  EXPECT_EQ(fewer.error().code, SQLITE_MISMATCH);
  EXPECT_EQ(fewer.error().message,
            "statement gives 1 columns for a row of 2: SELECT id FROM players");
  EXPECT_FALSE(db_->fetch_optional<Two>("SELECT id, name, email FROM players").ok());
  EXPECT_FALSE(db_->fetch_one<std::int64_t>("SELECT id, name FROM players").ok());
  EXPECT_TRUE(db_->fetch_one<Two>("SELECT id, name FROM players").ok());
}

// Left to itself SQLite converts on reading: 'abc' becomes 0 as an integer, and 1.5 becomes 1.
// Such a value would pass for real data, so a misfit is an error that names the column and the
// value, even for '12', which could be converted.
TEST_F(StatementShapeTest, AValueMustFitItsField) {
  struct Case {
    const char* select;
    const char* error;
  };
  // Each as an integer field, then as a real and a text field where noted.
  for (const Case& c : {
           Case{"SELECT 'abc'", "column 1 ('abc') holds text, which does not fit an integer field"},
           Case{"SELECT '12'", "column 1 ('12') holds text, which does not fit an integer field"},
           Case{"SELECT 1.5", "column 1 (1.5) holds a real, which does not fit an integer field"},
           Case{"SELECT NULL", "column 1 (NULL) holds NULL, which does not fit an integer field"},
       }) {
    auto v = db_->fetch_one<std::int64_t>(c.select);
    ASSERT_FALSE(v.ok()) << c.select;
    EXPECT_EQ(v.error().code, SQLITE_MISMATCH);
    EXPECT_EQ(v.error().message, c.error);
  }
  // This is 2 to the 32nd, whose low 32 bits are all zero, so simply cutting it down would give 0.
  auto wide = db_->fetch_one<std::int32_t>("SELECT 4294967296");
  ASSERT_FALSE(wide.ok());
  EXPECT_NE(wide.error().message.find("an integer out of range"), std::string::npos);
  EXPECT_FALSE(db_->fetch_one<double>("SELECT 'abc'").ok());
  EXPECT_FALSE(db_->fetch_one<std::string>("SELECT NULL").ok());

  // What does fit: an integer as a real, any non-NULL value as text, NULL as no value.
  EXPECT_EQ(*db_->fetch_one<double>("SELECT 3"), 3.0);
  EXPECT_EQ(*db_->fetch_one<std::string>("SELECT 42"), "42");
  EXPECT_EQ(*db_->fetch_one<std::optional<std::int64_t>>("SELECT NULL"), std::nullopt);
  EXPECT_EQ(*db_->fetch_one<std::int32_t>("SELECT -2147483648"), INT32_MIN);

  // A misfit in a later row fails the whole list.
  add_player("Ann");
  // Ann has no address and gives 0, which fits the integer. Bob's 'x' does not, and sorting by
  // name puts him second, after a row that was already read.
  ASSERT_TRUE(db_->execute("INSERT INTO players (name, email) VALUES ('Bob', 'x')").ok());
  struct Mail {
    std::string name;
    std::int64_t email;
  };
  EXPECT_FALSE(
      db_->fetch_all<Mail>("SELECT name, COALESCE(email, 0) FROM players ORDER BY name").ok());
}

}  // namespace

// Another file put at the pool's path while it runs: a backup moved over it,
// or its folder deleted and made again.
class ReplacedFileTest : public TempDbTest {
 protected:
  // Gives the names in order, joined by commas, or the error's text, so that one comparison covers
  // both outcomes. group_concat over no rows is NULL, which a text field refuses, hence the
  // COALESCE. The lease goes back when the function returns.
  std::string names() {
    auto lease = db::PoolPeer::acquire(*state_.pool);
    if (!lease) return "error: " + lease.error().message;
    auto got = (*lease)->fetch_one<std::string>(
        "SELECT COALESCE(group_concat(name), '') FROM "
        "(SELECT name FROM players ORDER BY name)");
    return got ? *got : "error: " + got.error().message;
  }
};

TEST_F(ReplacedFileTest, ABackupMovedOverTheFileIsReadAndWrittenFromThen) {
  add_player("Ann");
  // Made in the same folder as the original, because a rename only works within one file system.
  std::string copy = (dir_ / "copy.db").string();
  {
    // This pool is closed at the end of the block, so nobody has the copy open when it is moved
    // into place.
    auto other = db::create_pool(copy);
    ASSERT_TRUE(other.ok());
    auto lease = db::PoolPeer::acquire(**other);
    ASSERT_TRUE(lease.ok());
    ASSERT_TRUE((*lease)->execute("INSERT INTO players (name) VALUES ('Bob')").ok());
  }
  auto before = state_.pool->data_version();
  ASSERT_TRUE(before);
  auto old_lease = db::PoolPeer::acquire(*state_.pool);  // lent across the replacement
  ASSERT_TRUE(old_lease.ok());
  std::filesystem::rename(copy, path_);

  // Nothing kept from the old file is vouched for, even before a lease.
  EXPECT_FALSE(state_.pool->data_version());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(names(), "Bob");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Database file replaced: reopened " + path_ + "\n");
  auto after = state_.pool->data_version();
  ASSERT_TRUE(after);
  // A reopened file must not repeat the old version, or answers kept from the old file would count
  // as current.
  EXPECT_NE(*after, *before);

  // A write through the connection still on the deleted file fails rather
  // than vanish with it; once back, that connection is not lent again.
  auto lost = (*old_lease)->execute("INSERT INTO players (name) VALUES ('Cy')");
  ASSERT_FALSE(lost.ok());
  // The low byte is the primary code. SQLite reports a moved database file as a variant of its
  // read-only error, and that variant may change without failing the test.
  EXPECT_EQ(lost.error().code & 0xff, SQLITE_READONLY);
  { auto back = std::move(*old_lease); }
  // As many leases as the pool has connections, all held at once, so each one has to be tried. If
  // the connection to the deleted file were among them, its insert would fail.
  std::vector<db::Lease> all;
  for (std::size_t i = 0; i < db::kPoolSize; ++i) {
    auto lease = db::PoolPeer::acquire(*state_.pool);
    ASSERT_TRUE(lease.ok());
    ASSERT_TRUE(
        (*lease)->execute("INSERT INTO players (name) VALUES (?)", "P" + std::to_string(i)).ok());
    all.push_back(std::move(*lease));
  }
  all.clear();
  EXPECT_EQ(names(), "Bob,P0,P1,P2,P3,P4");
}

// Under load one look at the path answers for every request that arrived
// before it began; a replacement must still be seen by the first request
// after it, however busy the other threads' looks keep the pool.
TEST_F(ReplacedFileTest, AReplacementIsSeenByTheNextRequestWhileOthersLookAllTheTime) {
  add_player("Ann");
  const std::string ann = (dir_ / "ann.db").string(), bob = (dir_ / "bob.db").string();
  const std::string swap = (dir_ / "swap.db").string();
  // A second name for the original file keeps it alive when path_ is replaced, so later rounds can
  // put it back.
  std::filesystem::create_hard_link(path_, ann);
  {
    auto other = db::create_pool(bob);
    ASSERT_TRUE(other.ok());
    auto lease = db::PoolPeer::acquire(**other);
    ASSERT_TRUE(lease.ok());
    ASSERT_TRUE((*lease)->execute("INSERT INTO players (name) VALUES ('Bob')").ok());
  }
  BusyLookers lookers(*state_.pool);
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < 20; ++round) {
    // path_ starts out as Ann's file, so beginning with Bob makes every round a real change.
    // Renaming one link over another link to the same file would do nothing.
    const bool to_bob = round % 2 == 0;
    // The rename uses up the link, so each round makes a new one. It also swaps the files in one
    // step, and the pool never finds the path empty.
    std::filesystem::create_hard_link(to_bob ? bob : ann, swap);
    std::filesystem::rename(swap, path_);
    // The three checks depend on their order: no version while the replacement is unopened, then
    // names() takes a lease and so reopens the file, and after that there is a version again.
    EXPECT_FALSE(state_.pool->data_version()) << "round " << round;
    EXPECT_EQ(names(), to_bob ? "Bob" : "Ann") << "round " << round;
    EXPECT_TRUE(state_.pool->data_version()) << "round " << round;
  }
  (void)::testing::internal::GetCapturedStderr();
}

TEST_F(OutsideWriteTest, AnOutsideCommitIsSeenByTheNextRequestWhileOthersLookAllTheTime) {
  auto outside = db::Connection::open(path_);
  ASSERT_TRUE(outside.ok());
  BusyLookers lookers(*state_.pool);
  for (int round = 0; round < 50; ++round) {
    // Taken anew in each round, because the previous outside commit has already moved it.
    auto before = state_.pool->data_version();
    ASSERT_TRUE(before);
    ASSERT_TRUE((*outside)
                    ->execute("INSERT INTO players (name) VALUES (?)", "P" + std::to_string(round))
                    .ok());
    // The looks of the other threads may be shared, but one that began before the insert must not
    // answer this call, or the commit would go unseen.
    auto after = state_.pool->data_version();
    ASSERT_TRUE(after);
    EXPECT_NE(*after, *before) << "round " << round;
  }
}

TEST_F(ReplacedFileTest, AFolderMadeAgainGetsTheSchemaAndAMissingOneNothing) {
  add_player("Ann");
  std::filesystem::remove_all(dir_);
  // While the folder is missing nothing is made, and leases say why.
  EXPECT_FALSE(state_.pool->data_version());
  EXPECT_NE(names().find("unable to open database file"), std::string::npos);
  // Asking for a lease must not create the folder either, since an empty database would then take
  // the place of the missing one.
  EXPECT_FALSE(std::filesystem::exists(dir_));

  std::filesystem::create_directory(dir_);
  ::testing::internal::CaptureStderr();
  // An empty answer and no error text proves that the players table exists, so reopening has run
  // the migrations on the new file.
  EXPECT_EQ(names(), "");  // the tables are there, empty
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Database file replaced: reopened " + path_ + "\n");
  {
    auto lease = db::PoolPeer::acquire(*state_.pool);
    ASSERT_TRUE(lease.ok());
    EXPECT_TRUE((*lease)->execute("INSERT INTO players (name) VALUES ('Bob')").ok());
  }
  EXPECT_EQ(names(), "Bob");
  EXPECT_TRUE(state_.pool->data_version());
}

namespace {

// A stamp stays good for the tags no write touched since; a write without
// tags, or one past the table's bound, touches everything.
TEST(ChangeLog, TellsWhatChangedSinceAStampByTag) {
  db::ChangeLog log;
  const std::vector<std::string> ann{"player:1"}, bob{"player:2"}, both{"player:1", "player:2"};
  auto since = log.now();
  EXPECT_TRUE(log.unchanged_since(since, {}));
  log.touch(bob);
  EXPECT_TRUE(log.unchanged_since(since, ann));
  EXPECT_FALSE(log.unchanged_since(since, bob));
  // One touched tag is enough to make an answer that depends on several of them stale.
  EXPECT_FALSE(log.unchanged_since(since, both));
  EXPECT_FALSE(log.unchanged_since(since, {})) << "no tags: depends on everything";
  EXPECT_TRUE(log.unchanged_since(log.now(), bob));

  // A fresh stamp is taken before each part, since the earlier touches would make the old one
  // stale for their tags anyway.
  since = log.now();
  log.touch_everything();
  EXPECT_FALSE(log.unchanged_since(since, ann));

  since = log.now();
  // Runs one step past the bound with a different tag each time, so the limit is exceeded whatever
  // the log held before.
  for (std::size_t i = 0; i <= db::ChangeLog::kMaxTags; ++i) {
    log.touch(std::vector<std::string>{"day:" + std::to_string(i)});
  }
  EXPECT_FALSE(log.unchanged_since(since, ann)) << "past the bound, everything counts as touched";
  // Going past the bound spoils only older stamps. From a new stamp on, the log tells tags apart
  // again.
  since = log.now();
  log.touch(bob);
  EXPECT_TRUE(log.unchanged_since(since, ann));
}

}  // namespace
