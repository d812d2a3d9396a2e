#include "store/read.h"

#include <gtest/gtest.h>

#include <vector>

#include "store/rules.h"
#include "support/temp_db.h"

namespace {

class ReadTogetherTest : public testing_support::TempDbTest {};

TEST_F(ReadTogetherTest, OneLeaseInOneReadTransactionGivenBackBeforeTheValue) {
  add_player("Ann");
  auto seen = store::read_together(*state_.pool, [](db::Connection& conn) {
    EXPECT_TRUE(conn.in_transaction());
    return conn.fetch_one<std::int64_t>("SELECT COUNT(*) FROM players").value_or(-1);
  });
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(*seen, 1);
  // The lease is back and out of its transaction: all five can be had.
  std::vector<db::Lease> held;
  for (int i = 0; i < 5; ++i) {
    auto lease = state_.pool->acquire();
    ASSERT_TRUE(lease.ok());
    EXPECT_FALSE((*lease)->in_transaction());
    held.push_back(std::move(*lease));
  }
}

TEST_F(ReadTogetherTest, AResultFromTheReadsIsPassedOnAsItIs) {
  auto failed = store::read_together(*state_.pool, [](db::Connection& conn) {
    return conn.fetch_one<std::int64_t>("SELECT COUNT(*) FROM no_such_table");
  });
  static_assert(std::is_same_v<decltype(failed), db::Result<std::int64_t>>);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "no such table: no_such_table");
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
