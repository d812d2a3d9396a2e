/*
 * Checks that the home page shows true counts of matches, players and sessions, whoever wrote the
 * rows. Each test fills a temporary database through db_, calls app::index_handler with state_ and
 * searches the returned body for the fragment that cards() builds. Writes come from two sides:
 * requests sent through the application's router, and SQL run on separate connections. The tests
 * compare the page with fixed numbers or with a fresh COUNT(*) after each write, and the last one
 * also reads the page while a second thread is writing.
 */
#include "main/pages/home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "main/routes.h"
#include "support/dispatch.h"
#include "support/temp_db.h"

namespace {

using testing_support::has;

class HomeTest : public testing_support::TempDbTest {};

// Starts inside the first card and stops inside the last, so one search covers the three values,
// their labels and their order. The arguments are text, in page order: matches, players, sessions.
std::string cards(const std::string& m, const std::string& p, const std::string& s) {
  return "<div class=\"stat-value\">" + m + "</div><div class=\"stat-label\">Matches</div></div> " +
         "            <div class=\"stat-card\"><div class=\"stat-value\">" + p +
         "</div><div class=\"stat-label\">Players</div></div> " +
         "            <div class=\"stat-card\"><div class=\"stat-value\">" + s +
         "</div><div class=\"stat-label\">Sessions</div>";
}

// Begins with an empty database, where each count must be 0, then uses three different counts so
// that two swapped cards can't pass.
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
  // One match, three players and two sessions now exist, hence cards("1", "3", "2") below. The
  // match belongs to session 1, the first of the two just inserted.
  ASSERT_TRUE(db_->execute("INSERT INTO matches (session_id, match_type, team1_score, team2_score) "
                           "VALUES (1, 'singles', 11, 5)")
                  .ok());
  EXPECT_TRUE(has(app::index_handler({}, state_).body, cards("1", "3", "2")));
}

TEST_F(HomeTest, AFailedCountIsZero) {
  add_player("Ann");
  // With the table gone the match count can't be read. The player count must still be 1 and the
  // status 200, which shows that one failing count neither spoils the others nor the page.
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants; DROP TABLE matches").ok());
  auto res = app::index_handler({}, state_);
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(has(res.body, cards("0", "1", "0")));
}

// The counts come from a row kept by triggers plus a difference taken
// after every write of another program: after each kind of write, here or
// elsewhere (db_ is another connection, as another program's), the page
// shows what COUNT(*) gives.
TEST_F(HomeTest, CountsFollowEveryKindOfWrite) {
  for (const char* name : {"Ann", "Bob", "Cy", "Dee", "Eve"}) add_player(name);
  insert_match("doubles", 11, 7,
               {{1, 1, 20, 1520}, {2, 1, 20, 1520}, {3, 2, -20, 1480}, {4, 2, -20, 1480}});
  const auto router = app::build_router(state_);
  // Sends a form through the router as a browser would, so the application's own write path runs.
  // A 303 redirect is the sign of success; on any other status the message names the target.
  auto post = [&](const std::string& target, const std::string& body) {
    http::Request req;
    req.method = "POST";
    req.target = target;
    req.content_type = "application/x-www-form-urlencoded";
    req.body = body;
    EXPECT_EQ(testing_support::dispatch(router, req).status, 303) << target;
  };
  // ASSERT_TRUE returns from this lambda only, so after a failed script the test still goes on to
  // compare the page.
  auto outside = [&](const char* sql) { ASSERT_TRUE(db_->execute_script(sql).ok()) << sql; };
  const std::string doubles =
      "match_type=doubles&team1_player1=1&team1_player2=3&team2_player1=2&team2_player2=4&"
      "team1_score=11&team2_score=9";
  // The order matters, since each step works on what the earlier ones left. Match 1 exists from
  // the setup, the first two steps add matches 2 and 3, and Fay becomes player 6 after the five
  // initial players; later targets use these ids. The closing steps damage the bookkeeping itself
  // (row deleted, row wrong, trigger dropped), each followed by a match recorded through the
  // application.
  const std::vector<std::pair<std::string, std::function<void()>>> writes = {
      {"a doubles match recorded", [&] { post("/matches/new", doubles); }},
      {"a singles match recorded",
       [&] {
         post("/matches/new",
              "match_type=singles&team1_player1=5&team2_player1=1&team1_score=11&team2_score=4");
       }},
      {"a player added", [&] { post("/players/new", "name=Fay&email="); }},
      {"a player who never played deleted", [&] { post("/players/6/delete", ""); }},
      {"a match corrected",
       [&] {
         // Match 2 was recorded as doubles and becomes singles, with the second player of each
         // team sent empty. No row is added or lost in matches, so the match count must stay put.
         post("/matches/2/edit",
              "match_type=singles&team1_player1=1&team1_player2=&team2_player1=5&"
              "team2_player2=&team1_score=11&team2_score=3");
       }},
      {"a match removed", [&] { post("/matches/3/remove", ""); }},
      {"a match undone", [&] { post("/matches/2/delete", ""); }},
      // Recursive triggers are off here: the replaced rows leave without
      // their delete triggers.
      {"a match replaced elsewhere",
       [&] {
         // Match 1 is swapped for a new row with the same id, so COUNT(*) doesn't change, while a
         // count raised on insert and not lowered for the lost row would end one too high.
         outside(
             "INSERT OR REPLACE INTO matches (id, session_id, match_type, team1_score, "
             "team2_score) VALUES (1, 1, 'singles', 11, 2)");
       }},
      {"a player replaced by name elsewhere",
       [&] { outside("INSERT OR REPLACE INTO players (name) VALUES ('Eve')"); }},
      {"a session replaced elsewhere, then a match recorded here",
       [&] {
         // The page isn't read between these two writes, so its next view has to absorb an outside
         // replacement and a write of the application's own together.
         outside("INSERT OR REPLACE INTO sessions (id, notes) VALUES (1, 'x')");
         post("/matches/new", doubles);
       }},
      {"sessions deleted elsewhere, their matches with them",
       [&] { outside("PRAGMA foreign_keys = ON; DELETE FROM sessions WHERE id <= 2"); }},
      {"players and a session added elsewhere",
       [&] {
         // One script changes two tables, adding two players and one session, so a single view
         // must pick up both differences.
         outside(
             "INSERT INTO players (name) VALUES ('Gus'), ('Hal'); INSERT INTO sessions "
             "(notes) VALUES ('y')");
       }},
      {"the kept row deleted elsewhere", [&] { outside("DELETE FROM club_counts"); }},
      {"a match recorded without the row", [&] { post("/matches/new", doubles); }},
      {"the kept row put back wrong elsewhere",
       [&] { outside("INSERT INTO club_counts VALUES (1, 100, 200, 300)"); }},
      {"a match recorded with the row wrong", [&] { post("/matches/new", doubles); }},
      {"a count trigger dropped elsewhere",
       [&] { outside("DROP TRIGGER club_counts_matches_insert"); }},
      {"a match recorded without its trigger", [&] { post("/matches/new", doubles); }},
  };
  // Counts the tables afresh at each call. A failed query gives -1 and not 0, because 0 is what
  // the page shows for a count that fails and the two would then agree.
  auto expected = [&] {
    auto count = [&](const char* table) {
      return std::to_string(
          db_->fetch_one<std::int64_t>(("SELECT COUNT(*) FROM " + std::string(table)).c_str())
              .value_or(-1));
    };
    return cards(count("matches"), count("players"), count("sessions"));
  };
  EXPECT_TRUE(has(app::index_handler({}, state_).body, expected())) << "at the start";
  for (const auto& [what, write] : writes) {
    write();
    // Read twice: the first may count the tables, the second uses the kept row.
    for (int read = 0; read < 2; ++read) {
      // The page must be cacheable after each of the writes, also while the kept row is missing or
      // wrong.
      auto res = app::index_handler({}, state_);
      EXPECT_TRUE(res.cacheable) << what;
      EXPECT_TRUE(has(res.body, expected())) << what << ", read " << read << ": " << expected();
    }
  }
}

// Another program replaces a match row over and over (each replacement
// moves the kept row one match away from the table) and adds players,
// while the page is read: every view shows the true number of matches,
// which the replacements leave as it is, and once the writes stop every
// count is right.
class HomeOutsideWritesTest : public testing_support::TempDbTest {};

// The replacement leaves two matches in the table, and each round adds one player named after the
// current number of players: P2, P3 and so on up to P61, so no name repeats.
TEST_F(HomeOutsideWritesTest, CountsStayTrueWhileAnotherProgramWrites) {
  for (const char* name : {"Ann", "Bob"}) add_player(name);
  insert_match("singles", 11, 7, {{1, 1, 20, 1520}, {2, 2, -20, 1480}});
  insert_match("singles", 11, 9, {{1, 1, 10, 1530}, {2, 2, -10, 1470}});
  // A connection of its own on the same database file plays the other program; db_ stays with the
  // main thread for the final count.
  auto other = db::Connection::open(path_);
  ASSERT_TRUE(other.ok());
  std::atomic<bool> done = false;
  // The thread uses other and done by reference, so it must be joined before they go out of scope.
  // Until the join the loop below uses EXPECT only: an ASSERT would return with the thread still
  // joinable, and its destructor would end the program.
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i) {
      (*other)
          ->execute_script(
              "INSERT OR REPLACE INTO matches (id, session_id, match_type, team1_score, "
              "team2_score) VALUES (1, 1, 'singles', 11, 3); INSERT INTO players (name) VALUES "
              "('P' || (SELECT COUNT(*) FROM players))")
          .ok();
    }
    done = true;
  });
  int views = 0;
  while (!done) {
    auto body = app::index_handler({}, state_).body;
    // Only the match card has a fixed value during the writes. The number of players grows
    // meanwhile, so it is checked after the join.
    EXPECT_TRUE(has(body, "<div class=\"stat-value\">2</div><div class=\"stat-label\">Matches"))
        << "view " << views;
    ++views;
  }
  writer.join();
  const auto players = db_->fetch_one<std::int64_t>("SELECT COUNT(*) FROM players").value_or(-1);
  // Ann and Bob plus 60 rounds make 62. The writer drops the results of its scripts, so a failed
  // one shows up here as a lower number.
  EXPECT_EQ(players, 62);
  EXPECT_TRUE(has(app::index_handler({}, state_).body, cards("2", std::to_string(players), "2")));
  // Without at least one view during the writes the loop above would have checked nothing.
  EXPECT_GT(views, 0);
}

}  // namespace
