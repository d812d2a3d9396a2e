#include "store/read.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <type_traits>
#include <vector>

#include "store/rules.h"
#include "support/pool_peer.h"
#include "support/temp_db.h"

namespace {

using namespace std::chrono_literals;

class ReadTogetherTest : public testing_support::TempDbTest {};

TEST_F(ReadTogetherTest, OneLeaseInOneReadTransactionGivenBackBeforeTheValue) {
  add_player("Ann");
  auto seen = store::read_together({}, *state_.pool, [](db::ReadSession& conn) {
    EXPECT_TRUE(conn.in_transaction());
    return conn.fetch_one<std::int64_t>("SELECT COUNT(*) FROM players").value_or(-1);
  });
  EXPECT_TRUE(seen.complete());
  EXPECT_EQ(seen.value, 1);
  // A single statement is its own snapshot: no transaction around it, but
  // its failure still makes the answer incomplete.
  auto alone = store::read_alone({}, *state_.pool, [](db::ReadSession& conn) {
    EXPECT_FALSE(conn.in_transaction());
    return conn.fetch_one<std::int64_t>("SELECT COUNT(*) FROM gone").value_or(-1);
  });
  EXPECT_EQ(alone.value, -1);
  EXPECT_FALSE(alone.complete());
  // The lease is back and out of its transaction: all five can be had.
  std::vector<db::Lease> held;
  for (int i = 0; i < 5; ++i) {
    auto lease = db::PoolPeer::acquire(*state_.pool);
    ASSERT_TRUE(lease.ok());
    EXPECT_FALSE((*lease)->in_transaction());
    held.push_back(std::move(*lease));
  }
}

TEST_F(ReadTogetherTest, AResultFromTheReadsIsPassedOnAsItIs) {
  auto failed = store::read_together({}, *state_.pool, [](db::ReadSession& conn) {
    return conn.fetch_one<std::int64_t>("SELECT COUNT(*) FROM no_such_table");
  });
  static_assert(std::is_same_v<decltype(failed), db::Result<db::Partial<std::int64_t>>>);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "no such table: no_such_table");

  // A read that keeps its record but loses a piece is a value, not complete.
  add_player("Ann");
  auto partly = store::read_together({}, *state_.pool, [](db::ReadSession& conn) {
    (void)conn.fetch_one<std::int64_t>("SELECT COUNT(*) FROM no_such_table");
    return conn.fetch_one<std::int64_t>("SELECT COUNT(*) FROM players");
  });
  ASSERT_TRUE(partly.ok());
  EXPECT_EQ(partly->value, 1);
  EXPECT_FALSE(partly->complete());
}

// A listing keeps what could be read; the answer names the first statement
// that failed, which is what marks it as not to be kept.
TEST_F(ReadTogetherTest, TheFirstFailedStatementMakesTheValueIncomplete) {
  add_player("Ann");
  struct Case {
    const char* first;
    const char* second;
    std::int64_t value;  // the sum of what could be read
    const char* error;   // none: complete
  };
  for (const Case& c : {
           Case{"SELECT COUNT(*) FROM players", "SELECT 2", 3, nullptr},
           Case{"SELECT COUNT(*) FROM players", "SELECT x FROM gone", 1, "no such table: gone"},
           Case{"SELECT x FROM gone", "SELECT y FROM lost", 0, "no such table: gone"},
       }) {
    SCOPED_TRACE(std::string(c.first) + "; " + c.second);
    auto read = store::read_together({}, *state_.pool, [&](db::ReadSession& conn) {
      return conn.fetch_one<std::int64_t>(c.first).value_or(0) +
             conn.fetch_one<std::int64_t>(c.second).value_or(0);
    });
    EXPECT_EQ(read.value, c.value);
    ASSERT_EQ(read.complete(), c.error == nullptr);
    if (c.error) {
      EXPECT_EQ(read.error->message, c.error);
    }
  }
}

// The pool's waits end at the request's arrival + the wait timeout: a
// request that arrived long ago gives up at once, reads and writes alike,
// and no read runs without a connection.
TEST_F(ReadTogetherTest, WaitsCountFromTheRequestsArrival) {
  auto narrow = db::Pool::open(path_, 1, 300ms);
  ASSERT_TRUE(narrow.ok());
  auto held = db::PoolPeer::acquire(**narrow);
  ASSERT_TRUE(held.ok());
  const common::RequestContext late{std::chrono::steady_clock::now() - 290ms};

  auto started = std::chrono::steady_clock::now();
  bool ran = false;
  auto read = store::read_together(late, **narrow, [&](db::ReadSession&) {
    ran = true;
    return 7;
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(read.value, 0);
  ASSERT_FALSE(read.complete());
  EXPECT_EQ(read.error->message, "timed out waiting for a free database connection");
  auto write = (*narrow)->acquire_writer(late);
  EXPECT_FALSE(write.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms);

  // Arriving now, it waits the whole timeout.
  started = std::chrono::steady_clock::now();
  EXPECT_FALSE(store::read_together({}, **narrow, [](db::ReadSession&) { return 0; }).complete());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 290ms);
}

TEST(Rules, WinnerStepAndTheProfilesOwnRule) {
  struct Case {
    int s1, s2;
    int winner;
    bool team1_outscored, team2_outscored;
    double step;
  };
  for (const Case& c : {
           Case{11, 5, 1, true, false, (6.0 / 11.0 * 0.5 + 1.0) * 32.0},
           Case{5, 11, 2, false, true, (6.0 / 11.0 * 0.5 + 1.0) * 32.0},
           Case{9, 9, 2, false, false, 32.0},  // a tie is a team-2 win, yet no one outscored
       }) {
    EXPECT_EQ(store::winning_team(c.s1, c.s2), c.winner);
    EXPECT_EQ(store::team_won(1, c.s1, c.s2), c.winner == 1);
    EXPECT_EQ(store::outscored(1, c.s1, c.s2), c.team1_outscored);
    EXPECT_EQ(store::outscored(2, c.s1, c.s2), c.team2_outscored);
    EXPECT_FALSE(store::outscored(3, c.s1, c.s2));
    EXPECT_DOUBLE_EQ(store::rating_step(c.s1, c.s2), c.step);
  }
  // Scores at the 32-bit ends cannot overflow the margin.
  EXPECT_DOUBLE_EQ(store::rating_step(INT32_MIN, INT32_MAX),
                   (4294967295.0 / 11.0 * 0.5 + 1.0) * 32.0);
}

}  // namespace
