/*
 * Checks the leaderboard page and its JSON counterpart: who is listed, in which order and with
 * which numbers. The fixture writes players and matches to a temporary database, and the tests
 * then call app::leaderboard_handler or app::api_leaderboard_handler with state_. Both give a
 * singles and a doubles list of at most ten players who have played, but they turn ratings into
 * whole numbers differently. Fixed examples cover ranks, rounding and failures, and the last test
 * compares both outputs with reference queries on generated data.
 */
#include "main/pages/leaderboard.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/temp_db.h"

namespace {

using testing_support::has;
using testing_support::normalize_markup;

// Builds matches whose result doesn't matter to the lists: the ratings shown are those given to
// add_player, while add_match supplies the participant rows that make someone count as having
// played.
class LeaderboardTest : public testing_support::TempDbTest {
 protected:
  // A match as the recorder stores it: a session of its own, the match row
  // and one participant row per player (team 1 first).
  void add_match(const char* type, const std::vector<std::int64_t>& team1,
                 const std::vector<std::int64_t>& team2) {
    // Winners gain this step and losers lose it, from 1500 to about 1540.73 and 1459.27. The
    // players' own ratings in these tests may differ, as with Ann's 1800.
    constexpr double kStep = 40.72727272727273;  // an 11-5 win
    std::vector<Seat> seats;
    for (auto p : team1) seats.push_back({p, 1, kStep, 1500.0 + kStep});
    for (auto p : team2) seats.push_back({p, 2, -kStep, 1500.0 - kStep});
    insert_match(type, 11, 5, seats);
  }

  // The second and third arguments are bound in the order of the placeholders, with the id last.
  void set_rds(std::int64_t id, double singles_rd, double doubles_rd) {
    ASSERT_TRUE(db_->execute("UPDATE players SET singles_rd = ?, doubles_rd = ? WHERE id = ?",
                             singles_rd, doubles_rd, id)
                    .ok());
  }
};

// Gives an entry from its opening tag to the rating, leaving its closing tag out. The name goes in
// as it is, so the caller passes it already escaped; the medal is empty from fourth place on.
std::string row(const std::string& medal, int place, std::int64_t id, const std::string& name,
                const std::string& rating) {
  return "<div style=\"padding: 12px; border-bottom: 1px solid #eee; display: flex; "
         "justify-content: space-between;\"> "
         "<div><span style=\"font-size: 18px; margin-right: 8px;\">" +
         medal + "</span><strong>" + std::to_string(place) + ".</strong> <a href=\"/players/" +
         std::to_string(id) + "\">" + name + "</a></div> <strong>" + rating + "</strong>";
}

// Occurrences of `what` in `markup`, both whitespace-normalised.
std::size_t count(const std::string& markup, const std::string& what_markup) {
  const auto text = normalize_markup(markup);
  const auto what = normalize_markup(what_markup);
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Eleven players get a match and Bench gets none. With ten places per list, Eleventh at 1000 drops
// out of the singles and P4 at 1396 takes the last place.
TEST_F(LeaderboardTest, PageRanksTheTopTenWhoPlayed) {
  auto ann = add_player("Ann", 1800.0);
  auto bob = add_player("Bob", 1700.0);
  auto cy = add_player("<Cy & Co>", 1600.0);
  auto dub = add_player("Dub", 1500.0, 2100.0);  // plays doubles only
  auto eve = add_player("Eve", 1499.5);
  std::vector<std::int64_t> rest;
  for (int i = 0; i < 5; ++i) rest.push_back(add_player("P" + std::to_string(i), 1400.0 - i));
  auto eleventh = add_player("Eleventh", 1000.0);
  add_player("Bench", 2000.0, 2000.0);  // never played

  add_match("singles", {ann}, {bob});
  add_match("singles", {ann}, {cy});  // a second row for Ann: still one entry
  // Together with the matches around it, this gives every player except Bench a participant row.
  // Dub and Eve play doubles only and must still appear among the singles.
  add_match("doubles", {dub, eve}, {rest[0], rest[1]});
  add_match("singles", {rest[2]}, {rest[3]});
  add_match("singles", {rest[4]}, {eleventh});

  auto res = app::leaderboard_handler({}, state_);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type, "text/html; charset=utf-8");
  const auto body = normalize_markup(res.body);
  EXPECT_TRUE(has(body, "<title>Leaderboard - Rallyboard</title>"));
  EXPECT_TRUE(has(body, "<div class=\"container\">"));
  EXPECT_TRUE(
      has(body, "@media (max-width: 768px) { .leaderboards { grid-template-columns: 1fr; } }"));
  EXPECT_LT(body.find(normalize_markup("<h1>🏓 Leaderboard</h1>")),
            body.find(normalize_markup("<div class=\"nav\">")));

  // Cutting the page at the second heading lets a row be looked for in its own list, since the
  // same players can stand in both.
  auto split = body.find(normalize_markup("<h2>📊 Top Doubles</h2>"));
  ASSERT_NE(split, std::string::npos);
  auto singles = body.substr(0, split);
  auto doubles = body.substr(split);
  ASSERT_TRUE(has(singles, "<h2>📊 Top Singles</h2>"));

  std::size_t last = 0;
  // Looks for a row in the singles half and requires it to start after the previous one, so the
  // calls below must follow the ranking. The ASSERT leaves only the lambda.
  auto expect_next = [&](const std::string& expected) {
    auto at = singles.find(normalize_markup(expected));
    ASSERT_NE(at, std::string::npos) << expected;
    EXPECT_GT(at, last) << expected;
    last = at;
  };
  expect_next(row("🥇", 1, ann, "Ann", "1800"));
  expect_next(row("🥈", 2, bob, "Bob", "1700"));
  expect_next(row("🥉", 3, cy, "&lt;Cy &amp; Co&gt;", "1600"));
  expect_next(row("", 4, dub, "Dub", "1500"));  // a singles rating no match moved
  expect_next(row("", 5, eve, "Eve", "1500"));  // 1499.5: the half goes to the even 1500
  expect_next(row("", 10, rest[4], "P4", "1396"));
  // Ten links also show that Ann, who played twice, takes one place and not two.
  EXPECT_EQ(count(singles, "href=\"/players/"), 10u);
  EXPECT_FALSE(has(singles, "Eleventh"));
  // Bench has 2000 in both ratings and would lead the singles if playing weren't required.
  EXPECT_FALSE(has(body, "Bench"));

  EXPECT_TRUE(has(doubles, row("🥇", 1, dub, "Dub", "2100")));
  EXPECT_EQ(count(doubles, "href=\"/players/"), 10u);
}

TEST_F(LeaderboardTest, ApiCutsRatingsAndRdsTowardZero) {
  auto ann = add_player("Ann", 1623.9, 1499.5);
  auto bo = add_player("Bo \"B\" <x>", 1499.5, 1510.0);
  auto neg = add_player("Neg", -12.7, 1000.0);
  add_player("Bench", 2000.0, 2000.0);
  set_rds(ann, 87.9, 350.0);
  set_rds(bo, 200.2, 0.5);
  set_rds(neg, 30.9, 1e12);  // saturates at the 32-bit limit
  add_match("singles", {ann}, {bo});
  // Neg plays no singles, yet this match alone puts Neg in both lists: a match of either type
  // counts for each.
  add_match("doubles", {ann, neg}, {bo});

  auto res = app::api_leaderboard_handler({}, state_);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type, "application/json");
  // The body is compared as exact text, so key order counts too: keys are alphabetical, which puts
  // doubles before singles. Quotes in a name are escaped for JSON, while < and > stay as they are.
  EXPECT_EQ(res.body, R"({"doubles":[{"name":"Bo \"B\" <x>","rank":1,"rating":1510,"rd":0},)"
                      R"({"name":"Ann","rank":2,"rating":1499,"rd":350},)"
                      R"({"name":"Neg","rank":3,"rating":1000,"rd":2147483647}],)"
                      R"("singles":[{"name":"Ann","rank":1,"rating":1623,"rd":87},)"
                      R"({"name":"Bo \"B\" <x>","rank":2,"rating":1499,"rd":200},)"
                      R"({"name":"Neg","rank":3,"rating":-12,"rd":30}]})");
}

// An empty list and a failed query must look the same to the reader: status 200, with two empty
// boxes on the page or two empty arrays in the JSON.
TEST_F(LeaderboardTest, EmptyOrFailedListsStillAnswer) {
  const std::string empty_box = "<div class=\"leaderboard\"> </div>";
  auto page = app::leaderboard_handler({}, state_);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(count(page.body, empty_box), 2u);
  EXPECT_EQ(app::api_leaderboard_handler({}, state_).body, R"({"doubles":[],"singles":[]})");

  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  add_match("singles", {ann}, {bob});
  // Ann and Bob have played, so both lists would hold them. Dropping the table the lists depend on
  // makes the queries fail, and the empty result can't come from missing data.
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants").ok());
  page = app::leaderboard_handler({}, state_);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(count(page.body, empty_box), 2u);
  auto api = app::api_leaderboard_handler({}, state_);
  EXPECT_EQ(api.status, 200);
  EXPECT_EQ(api.body, R"({"doubles":[],"singles":[]})");
}

}  // namespace

namespace {

// The lists as the join with DISTINCT reads them: the reference the page's
// queries must match row for row, ties included.
constexpr const char* kReferenceSingles =
    "SELECT DISTINCT p.id, p.name, p.singles_rating FROM players p JOIN match_participants mp ON "
    "p.id = mp.player_id ORDER BY p.singles_rating DESC LIMIT 10";
// Like the singles query, it joins on any participant row without looking at the match type; only
// the rating column differs.
constexpr const char* kReferenceDoubles =
    "SELECT DISTINCT p.id, p.name, p.doubles_rating FROM players p JOIN match_participants mp ON "
    "p.id = mp.player_id ORDER BY p.doubles_rating DESC LIMIT 10";

// One row of a reference query, with the fields in the order of its selected columns.
struct Ranked {
  std::int64_t id;
  std::string name;
  double rating;
};

// Collects the id from each player link in page order, repeats included. It reads from the end of
// the marker to the next quote, so /players/12 gives 12.
std::vector<std::string> ids_in(const std::string& html) {
  std::vector<std::string> ids;
  const std::string marker = "<a href=\"/players/";
  for (auto at = html.find(marker); at != std::string::npos; at = html.find(marker, at + 1)) {
    auto start = at + marker.size();
    ids.push_back(html.substr(start, html.find('"', start) - start));
  }
  return ids;
}

// Keeps the order of the list, which is the ranking the test compares.
std::vector<std::string> names_in(const nlohmann::json& list) {
  std::vector<std::string> names;
  for (const auto& entry : list) names.push_back(entry["name"]);
  return names;
}

}  // namespace

TEST_F(LeaderboardTest, ListsMatchTheDistinctJoinOnGeneratedDatabases) {
  // The fixed seed repeats the same databases on each run with the same standard library, so a
  // failing round, named by SCOPED_TRACE, can be run again.
  std::mt19937 random(20241220);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(db_->execute_script("DELETE FROM matches; DELETE FROM players").ok());
    // Few distinct ratings, so that ties (also across the tenth place) are common.
    int players = std::uniform_int_distribution(0, 30)(random);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < players; ++i) {
      // Yields one of five values from 1450 to 1550 in steps of 25, so any round with more than
      // five players has a tie in each rating.
      auto rating = [&] { return 1450.0 + 25.0 * std::uniform_int_distribution(0, 4)(random); };
      ids.push_back(
          add_player("p" + std::to_string(round) + "-" + std::to_string(i), rating(), rating()));
    }
    // With fewer than two players no match is made. That also keeps pick() away from an empty
    // list, where size() - 1 would wrap around to a huge upper bound.
    int matches = ids.size() < 2 ? 0 : std::uniform_int_distribution(0, 40)(random);
    for (int m = 0; m < matches; ++m) {
      auto pick = [&] {
        return ids[std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(random)];
      };
      // Each third match, starting with the first, is marked as doubles, though it has one seat
      // per side. The rating of 0 in the seats is harmless because the reference reads ratings
      // from the players table.
      insert_match(m % 3 ? "singles" : "doubles", 11, 4, {{pick(), 1, 48, 0}, {pick(), 2, -48, 0}});
    }

    // Filled with the singles first and then the doubles, the order in which the page shows them.
    std::vector<std::string> expected_ids, expected_names;
    for (const char* sql : {kReferenceSingles, kReferenceDoubles}) {
      for (const auto& r : db_->fetch_all<Ranked>(sql).value_or({})) {
        expected_ids.push_back(std::to_string(r.id));
        expected_names.push_back(r.name);
      }
    }
    EXPECT_EQ(ids_in(app::leaderboard_handler({}, state_).body), expected_ids);

    // The JSON carries no ids, so names are compared instead. They identify a player because each
    // is made of the round and the player's index, as in p3-7.
    auto api = nlohmann::json::parse(app::api_leaderboard_handler({}, state_).body);
    auto api_names = names_in(api["singles"]);
    auto doubles = names_in(api["doubles"]);
    // Singles go first to match expected_names, although the JSON text has doubles in front.
    api_names.insert(api_names.end(), doubles.begin(), doubles.end());
    EXPECT_EQ(api_names, expected_names);
  }
}
