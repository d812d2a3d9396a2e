#include "main/pages/home.h"

#include <gtest/gtest.h>

#include "support/temp_db.h"

namespace {

using testing_support::has;

class HomeTest : public testing_support::TempDbTest {};

std::string cards(const std::string& m, const std::string& p, const std::string& s) {
  return "<div class=\"stat-value\">" + m + "</div><div class=\"stat-label\">Matches</div></div> " +
         "            <div class=\"stat-card\"><div class=\"stat-value\">" + p +
         "</div><div class=\"stat-label\">Players</div></div> " +
         "            <div class=\"stat-card\"><div class=\"stat-value\">" + s +
         "</div><div class=\"stat-label\">Sessions</div>";
}

TEST_F(HomeTest, ShowsMatchesPlayersSessionsInThatOrder) {
  auto empty = app::index_handler({}, state_);
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.content_type, "text/html; charset=utf-8");
  EXPECT_TRUE(has(empty.body, cards("0", "0", "0")));
  EXPECT_TRUE(has(empty.body, "<title>Rallyboard Tracker</title>"));
  EXPECT_TRUE(
      has(empty.body, R"(<div class="container" style="max-width: 600px; text-align: center;">)"));
  // The navigation bar closes the container, after the counts.
  EXPECT_LT(empty.body.find("stats-grid"), empty.body.find("class=\"nav\""));

  add_player("Ann");
  add_player("Bob");
  add_player("Cy");
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(db_->execute("INSERT INTO sessions (notes) VALUES ('s')").ok());
  ASSERT_TRUE(db_->execute("INSERT INTO matches (session_id, match_type, team1_score, team2_score) "
                           "VALUES (1, 'singles', 11, 5)")
                  .ok());
  EXPECT_TRUE(has(app::index_handler({}, state_).body, cards("1", "3", "2")));
}

TEST_F(HomeTest, AFailedCountIsZero) {
  add_player("Ann");
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants; DROP TABLE matches").ok());
  auto res = app::index_handler({}, state_);
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(has(res.body, cards("0", "1", "0")));
}

}  // namespace
