#include "main/pages/home.h"

#include <gtest/gtest.h>

#include "support/temp_db.h"

namespace {

class HomeTest : public testing_support::TempDbTest {};

std::string cards(const std::string& m, const std::string& p, const std::string& s) {
  return "<div class=\"stat-value\">" + m +
         "</div><div class=\"stat-label\">Matches</div></div>\n" +
         "            <div class=\"stat-card\"><div class=\"stat-value\">" + p +
         "</div><div class=\"stat-label\">Players</div></div>\n" +
         "            <div class=\"stat-card\"><div class=\"stat-value\">" + s +
         "</div><div class=\"stat-label\">Sessions</div>";
}

TEST_F(HomeTest, ShowsMatchesPlayersSessionsInThatOrder) {
  auto empty = app::index_handler(state_);
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.content_type, "text/html; charset=utf-8");
  EXPECT_NE(empty.body.find(cards("0", "0", "0")), std::string::npos);
  EXPECT_NE(empty.body.find("<title>Rallyboard Tracker</title>"), std::string::npos);
  EXPECT_NE(
      empty.body.find(R"(<div class="container" style="max-width: 600px; text-align: center;">)"),
      std::string::npos);
  // The navigation bar closes the container, after the counts.
  EXPECT_LT(empty.body.find("stats-grid"), empty.body.find("class=\"nav\""));

  add_player("Ann");
  add_player("Bob");
  add_player("Cy");
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(state_.pool->execute("INSERT INTO sessions (notes) VALUES ('s')").ok());
  ASSERT_TRUE(
      state_.pool
          ->execute("INSERT INTO matches (session_id, match_type, team1_score, team2_score) "
                    "VALUES (1, 'singles', 11, 5)")
          .ok());
  EXPECT_NE(app::index_handler(state_).body.find(cards("1", "3", "2")), std::string::npos);
}

TEST_F(HomeTest, AFailedCountIsZero) {
  add_player("Ann");
  ASSERT_TRUE(
      state_.pool->execute_script("DROP TABLE match_participants; DROP TABLE matches").ok());
  auto res = app::index_handler(state_);
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find(cards("0", "1", "0")), std::string::npos);
}

}  // namespace
