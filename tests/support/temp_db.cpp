/*
 * Gives each test a database file in a directory of its own and fills it with fixture rows. SetUp
 * opens that file twice: through the pool placed in the state and through a separate connection,
 * which the insert helpers use. The helpers therefore need a SetUp that succeeded.
 */
#include "support/temp_db.h"

#include <unistd.h>

#include <atomic>

namespace testing_support {

void TempDbTest::SetUp() {
  static std::atomic<int> counter{0};
  // The pid separates concurrent test processes and the counter separates tests within one:
  // process 4242 uses rallyboard-test-4242-0, then -1.
  dir_ = std::filesystem::temp_directory_path() /
         ("rallyboard-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir_);
  path_ = (dir_ / "test.db").string();
  auto pool = db::create_pool(path_);
  // A fatal failure here skips the test body, but TearDown still runs, with db_ null.
  ASSERT_TRUE(pool.ok()) << pool.error().message;
  mailer_ = std::make_shared<RecordingMailer>();
  state_ = app::AppState{
      .pool = *pool,
      .settings = std::make_shared<const app::Settings>(),
      .mailer = mailer_,
      .stopping = {},
  };
  auto own = db::Connection::open(path_);
  ASSERT_TRUE(own.ok()) << own.error().message;
  db_ = std::move(*own);
}

void TempDbTest::TearDown() {
  // Let go of the connection and the state before deleting the files beneath them.
  db_.reset();
  state_ = {};
  std::filesystem::remove_all(dir_);
}

std::int64_t TempDbTest::add_player(const std::string& name, double singles, double doubles) {
  auto id = db_->fetch_one<std::int64_t>(
      "INSERT INTO players (name, singles_rating, doubles_rating) VALUES (?, ?, ?) RETURNING id",
      name, singles, doubles);
  EXPECT_TRUE(id.ok()) << id.error().message;
  // ASSERT_TRUE needs a void function, so failure is recorded and -1 returned.
  return id.ok() ? *id : -1;
}

std::int64_t TempDbTest::insert_match(const std::string& type, int score1, int score2,
                                      const std::vector<Seat>& seats,
                                      const std::optional<std::string>& timestamp) {
  auto session = db_->fetch_one<std::int64_t>(
      "INSERT INTO sessions (notes) VALUES ('Web UI Session') RETURNING id");
  EXPECT_TRUE(session.ok()) << session.error().message;
  // An absent timestamp binds as NULL, so COALESCE picks the current UTC time.
  auto match = db_->fetch_one<std::int64_t>(
      "INSERT INTO matches (session_id, match_type, timestamp, team1_score, team2_score) "
      "VALUES (?, ?, COALESCE(?, datetime('now')), ?, ?) RETURNING id",
      session.ok() ? *session : -1, type, timestamp, score1, score2);
  EXPECT_TRUE(match.ok()) << match.error().message;
  if (!match.ok()) return -1;
  for (const auto& s : seats) {
    // After 1516 with change 16 stores 1500 before; the players row keeps its ratings.
    auto done = db_->execute(
        "INSERT INTO match_participants (match_id, player_id, team, rating_before, rd_before, "
        "volatility_before, rating_after, rd_after, volatility_after, rating_change) "
        "VALUES (?, ?, ?, ?, 350.0, 0.06, ?, 350.0, 0.06, ?)",
        *match, s.player, s.team, s.after - s.change, s.after, s.change);
    EXPECT_TRUE(done.ok()) << done.error().message;
  }
  return *match;
}

}  // namespace testing_support
