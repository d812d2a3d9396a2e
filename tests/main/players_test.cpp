/*
 * Exercises the player list, JSON, add, create, edit and update handlers by calling them directly,
 * with no HTTP server in between. A test seeds rows through the fixture, passes the shared state_
 * to a handler, and compares status, headers and exact pieces of the body; what the forms write is
 * read back from the players table. Several tests rely on ids counting up from 1 in the order of
 * insertion, so an added seed row shifts the ids they expect. Failed queries are provoked by
 * dropping the tables, which has to come after a test's ordinary checks.
 */
#include "main/pages/players.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_db.h"

namespace {

using testing_support::has;

using app::EditPlayer;
using app::NewPlayer;

// Adds to the database fixture a way to read a player row back whole and a builder for the list
// page's table rows.
class PlayersTest : public testing_support::TempDbTest {
 protected:
  // Fields are filled by position, so their order has to match the column list in stored(). The
  // defaulted comparison covers each field exactly, doubles included; that works because the tests
  // compare values that were stored, not computed.
  struct Stored {
    std::string name;
    std::optional<std::string> email;
    double singles_rating, singles_rd, singles_volatility;
    double doubles_rating, doubles_rd, doubles_volatility;
    bool operator==(const Stored&) const = default;
  };

  // A failed read is recorded as a test failure and gives a default Stored, so the caller's
  // comparison still runs instead of reading through an error.
  Stored stored(std::int64_t id) {
    auto row = db_->fetch_one<Stored>(
        "SELECT name, email, singles_rating, singles_rd, singles_volatility, doubles_rating, "
        "doubles_rd, doubles_volatility FROM players WHERE id = ?",
        id);
    EXPECT_TRUE(row.ok()) << row.error().message;
    return row.ok() ? *row : Stored{};
  }

  // A failed query gives -1, which no real count can equal, so it cannot pass for an empty table.
  std::int64_t count_players() {
    return db_->fetch_one<std::int64_t>("SELECT COUNT(*) FROM players").value_or(-1);
  }

  // The name goes in as given, so a caller expecting markup characters passes the escaped form. A
  // row runs from its opening to its closing tag, which lets joined rows prove that the page puts
  // nothing between them.
  static std::string list_row(std::int64_t id, const std::string& name, const std::string& s,
                              const std::string& d) {
    return "<tr><td><a href=\"/players/" + std::to_string(id) + "\">" + name + "</a></td><td>" + s +
           "</td><td>" + d + "</td></tr>";
  }
};

// The insertion order bob, Alice, Carl differs from the expected Alice, Carl, bob, so listing by
// id fails. Sorting without regard to case fails too, as it would give Alice, bob, Carl.
TEST_F(PlayersTest, ListIsByteWiseOrderedWithWholeRatings) {
  auto bob = add_player("bob", 1500.0, 1499.5);
  auto alice = add_player("Alice", 1522.5, 1523.5);
  auto carl = add_player("Carl", 1600.49, 1400.0);

  auto res = app::players_list_handler({}, state_);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type, "text/html; charset=utf-8");
  EXPECT_TRUE(has(res.body, "<title>All Players - Rallyboard</title>"));
  EXPECT_TRUE(has(res.body, "<h1>👥 All Players (3)</h1>"));
  EXPECT_TRUE(has(res.body, "<div class=\"container\">"));
  EXPECT_TRUE(
      has(res.body, R"(<a href="/players/new" class="btn btn-success">➕ Add New Player</a>)"));
  // Capitals sort before small letters; halves go to the even neighbour;
  // rows stand with nothing between them.
  EXPECT_TRUE(has(res.body, "<tbody>" + list_row(alice, "Alice", "1522", "1524") +
                                list_row(carl, "Carl", "1600", "1400") +
                                list_row(bob, "bob", "1500", "1500") + "</tbody>"));
  // On this page the heading stands before the navigation bar; the profile page has them the other
  // way round.
  EXPECT_LT(res.body.find("<h1>"), res.body.find("class=\"nav\""));
}

TEST_F(PlayersTest, EmptyOrFailedListShowsCountZeroAndOnlyTheHeader) {
  const std::string empty_table =
      "<tr><th>Name</th><th>Singles</th><th>Doubles</th></tr> </thead> "
      "<tbody></tbody>";
  auto empty = app::players_list_handler({}, state_);
  EXPECT_TRUE(has(empty.body, "All Players (0)"));
  EXPECT_TRUE(has(empty.body, empty_table));
  EXPECT_EQ(app::api_players_handler({}, state_).body, "[]");

  // With a player stored before the drop, the zero count below can only come from the failed
  // query, not from an empty table.
  add_player("Ann");
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants; DROP TABLE players").ok());
  auto failed = app::players_list_handler({}, state_);
  // The list hides a failed query behind status 200, while the edit form answers 500 for the same
  // failure.
  EXPECT_EQ(failed.status, 200);
  EXPECT_TRUE(has(failed.body, "All Players (0)"));
  EXPECT_TRUE(has(failed.body, empty_table));
  auto api = app::api_players_handler({}, state_);
  EXPECT_EQ(api.status, 200);
  EXPECT_EQ(api.body, "[]");
}

// The name holds the five characters that HTML escapes plus a letter outside ASCII, which must
// pass through unchanged. The two outputs also differ in the rating: 1600.25 is 1600 in the list
// and stays 1600.25 in the JSON.
TEST_F(PlayersTest, NamesAreEscapedOnPagesAndRawUtf8InJson) {
  auto id = add_player("<b>Zoë & \"Jo\" 'X'</b>", 1522.5, 1600.25);
  const std::string escaped = "&lt;b&gt;Zoë &amp; &quot;Jo&quot; &#39;X&#39;&lt;/b&gt;";

  auto list = app::players_list_handler({}, state_).body;
  EXPECT_TRUE(has(list, list_row(id, escaped, "1522", "1600")));
  // Catches a second, unescaped copy of the name anywhere on the page, which the positive check
  // would overlook.
  EXPECT_FALSE(has(list, "<b>Zo"));

  auto form = app::edit_player_form({}, state_, id).body;
  // The form carries the name twice, in the title and inside a quoted attribute. In the attribute
  // a raw double quote would end the value early.
  EXPECT_TRUE(has(form, "<title>Edit " + escaped + " - Rallyboard</title>"));
  EXPECT_TRUE(
      has(form, "name=\"name\" id=\"name\" required maxlength=\"100\" value=\"" + escaped + "\""));
  EXPECT_FALSE(has(form, "<b>Zo"));

  auto api = app::api_players_handler({}, state_);
  EXPECT_EQ(api.content_type, "application/json");
  // Comparing the whole body shows that only the double quotes are escaped in JSON; the angle
  // brackets, the ampersand and the UTF-8 letter stay as stored.
  EXPECT_EQ(
      api.body,
      "[{\"id\":" + std::to_string(id) +
          R"(,"name":"<b>Zoë & \"Jo\" 'X'</b>","singles_rating":1522.5,"doubles_rating":1600.25}])");
}

// Ids follow insertion (bob is 1) while the array follows the name, so the two orders cannot be
// confused. Whole ratings keep their ".0" and 1540.7272727272727 keeps its digits, with none of
// the rounding the HTML list applies.
TEST_F(PlayersTest, JsonListsPlayersInNameOrderToTheByte) {
  add_player("bob", 1540.7272727272727, 1468.0);
  add_player("Ann");
  add_player("Carl", 1600.0, 1500.0);
  EXPECT_EQ(
      app::api_players_handler({}, state_).body,
      R"([{"id":2,"name":"Ann","singles_rating":1500.0,"doubles_rating":1500.0},)"
      R"({"id":3,"name":"Carl","singles_rating":1600.0,"doubles_rating":1500.0},)"
      R"({"id":1,"name":"bob","singles_rating":1540.7272727272727,"doubles_rating":1468.0}])");
}

// The form is built without state or database, so this test seeds nothing.
TEST_F(PlayersTest, AddFormHasItsFields) {
  auto res = app::new_player_form();
  EXPECT_EQ(res.status, 200);
  const auto& body = res.body;
  EXPECT_TRUE(has(body, "<title>Add Player - Rallyboard</title>"));
  EXPECT_TRUE(has(body, R"(<div class="container" style="max-width: 500px;">)"));
  EXPECT_TRUE(has(body, "<h1>➕ Add New Player</h1>"));
  EXPECT_TRUE(has(body, R"(<form method="POST" action="/players/new">)"));
  EXPECT_TRUE(has(body, R"(<label for="name">Player Name *</label>)"));
  EXPECT_TRUE(has(
      body,
      R"(<input type="text" name="name" id="name" required maxlength="100" placeholder="Enter player name">)"));
  EXPECT_TRUE(has(body, R"(<label for="email">Email (optional)</label>)"));
  EXPECT_TRUE(
      has(body, R"(<input type="email" name="email" id="email" maxlength="254" placeholder=)"));
  EXPECT_TRUE(has(
      body,
      R"(<button type="submit" class="btn btn-success" style="width: 100%; padding: 14px;">Create Player</button>)"));
}

TEST_F(PlayersTest, CreateStoresNameAndEmailAndRefusesDuplicates) {
  // The email here is present but empty, as a blank form field arrives; the stored row below shows
  // that it becomes NULL.
  auto created = app::create_player({}, state_, NewPlayer{"Ann", std::string("")});
  EXPECT_EQ(created.status, 303);
  // The Location as before; the one-shot notice rides in a cookie after it.
  ASSERT_EQ(created.headers.size(), 2u);
  // Only the cookie's name is pinned here, not its value. The size assertion above guards the
  // indexing into the headers.
  EXPECT_EQ(created.headers[1].first, "Set-Cookie");
  EXPECT_TRUE(created.headers[1].second.starts_with("rallyboard_notice="));
  EXPECT_EQ(created.headers[0], (std::pair<std::string, std::string>{"Location", "/players"}));
  // Name and email are the only input; both rating sets start at 1500, deviation 350 and
  // volatility 0.06.
  EXPECT_EQ(stored(1), (Stored{"Ann", std::nullopt, 1500.0, 350.0, 0.06, 1500.0, 350.0, 0.06}));

  // The address differs from the first request, so it is the name alone that makes this a
  // duplicate.
  auto again = app::create_player({}, state_, NewPlayer{"Ann", std::string("ann@example.org")});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(again.body, "Player 'Ann' already exists");
  EXPECT_EQ(count_players(), 1);

  // Uniqueness of names respects case, so "ann" is accepted beside "Ann". It gets id 2 and Bo gets
  // id 3, which shows that the refused insert used up no id.
  EXPECT_EQ(app::create_player({}, state_, NewPlayer{"ann", std::string("ann@example.org")}).status,
            303);
  EXPECT_EQ(stored(2).email, std::optional<std::string>("ann@example.org"));
  EXPECT_EQ(app::create_player({}, state_, NewPlayer{"Bo", std::nullopt}).status, 303);
  EXPECT_EQ(stored(3).email, std::nullopt);
}

// A duplicate name is the client's error and gives 400; a failure of another kind gives 500 with
// the database's own text after a prefix.
TEST_F(PlayersTest, CreateReportsOtherDatabaseErrors) {
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants; DROP TABLE players").ok());
  auto res = app::create_player({}, state_, NewPlayer{"Ann", std::nullopt});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "Database error: no such table: players");
}

TEST_F(PlayersTest, EditFormShowsStoredValuesWithOneDecimal) {
  auto id = add_player("Ann", 1522.5, 1500.0);
  // The address is written directly, since add_player is given only a name and ratings.
  ASSERT_TRUE(db_->execute("UPDATE players SET email = 'a@b.c' WHERE id = ?", id).ok());
  auto no_email = add_player("Bob");

  auto res = app::edit_player_form({}, state_, id);
  EXPECT_EQ(res.status, 200);
  const auto& body = res.body;
  const auto sid = std::to_string(id);
  EXPECT_TRUE(has(body, "<title>Edit Ann - Rallyboard</title>"));
  EXPECT_TRUE(has(body, R"(<div class="container" style="max-width: 500px;">)"));
  EXPECT_TRUE(has(body, "<h1>✏️ Edit Player</h1>"));
  EXPECT_TRUE(has(body, "<form method=\"POST\" action=\"/players/" + sid + "/edit\">"));
  EXPECT_TRUE(
      has(body, R"(<input type="email" name="email" id="email" maxlength="254" value="a@b.c">)"));
  EXPECT_TRUE(has(
      body,
      R"(<input type="number" name="singles_rating" id="singles_rating" step="0.1" value="1522.5">)"));
  EXPECT_TRUE(has(
      body,
      R"(<input type="number" name="doubles_rating" id="doubles_rating" step="0.1" value="1500.0">)"));
  EXPECT_TRUE(
      has(body, "<a href=\"/players/" + sid + "\" class=\"back-link\">← Back to Profile</a>"));
  EXPECT_TRUE(has(body, "Save Changes</button>"));

  // A NULL email still yields a value attribute, only an empty one.
  EXPECT_TRUE(has(app::edit_player_form({}, state_, no_email).body,
                  R"(<input type="email" name="email" id="email" maxlength="254" value="">)"));
}

TEST_F(PlayersTest, EditFormAnswers404ForAMissingPlayerAnd500ForAFailedQuery) {
  auto missing = app::edit_player_form({}, state_, 999999);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(missing.body, "Player not found");

  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants; DROP TABLE players").ok());
  // Id 1 never existed here, but with the table gone the query itself fails, and that must not be
  // taken for a player who is not found.
  auto failed = app::edit_player_form({}, state_, 1);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "no such table: players");
}

TEST_F(PlayersTest, UpdateChangesNameEmailAndRatingsOnly) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob", 1400.0, 1450.0);
  // Without a WHERE clause this changes both rows. The values differ from the defaults 350 and
  // 0.06, so an update that reset deviation or volatility would show in the comparisons below.
  ASSERT_TRUE(db_->execute("UPDATE players SET singles_rd = 120, doubles_volatility = 0.07").ok());
  // Taken after the blanket change above, so that any later difference in Bob's row comes from the
  // handler.
  auto bob_before = stored(bob);

  auto res =
      app::update_player({}, state_, ann, EditPlayer{"Annie", std::string(""), 1600.0, 1500.0});
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(res.headers[0].second, "/players/" + std::to_string(ann));
  EXPECT_EQ(stored(ann), (Stored{"Annie", std::nullopt, 1600.0, 120.0, 0.06, 1500.0, 350.0, 0.07}));
  EXPECT_EQ(stored(bob), bob_before);

  // Saving under the name the player already has is no conflict with the player's own row.
  EXPECT_EQ(
      app::update_player({}, state_, ann, EditPlayer{"Annie", std::string("a@b.c"), 1600.0, 1500.0})
          .status,
      303);
  EXPECT_EQ(stored(ann).email, std::optional<std::string>("a@b.c"));
}

// Unlike creation, which answers a taken name with 400, an update passes the constraint error on
// as 500. The new ratings differ from the stored 1500, so a partial write would be noticed.
TEST_F(PlayersTest, UpdateWithATakenNameIs500AndChangesNothing) {
  auto ann = add_player("Ann");
  add_player("Bob");
  auto before = stored(ann);
  auto res = app::update_player({}, state_, ann, EditPlayer{"Bob", std::nullopt, 1700.0, 1700.0});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(res.body, "Database error: UNIQUE constraint failed: players.name");
  EXPECT_EQ(stored(ann), before);
}

// The handler does not report an unknown id: it redirects to that id's page as after a real
// update. The count of 1 shows that no player was inserted instead.
TEST_F(PlayersTest, UpdateOfAMissingIdRedirectsAndChangesNoRow) {
  auto ann = add_player("Ann");
  auto before = stored(ann);
  auto res = app::update_player({}, state_, 424242, EditPlayer{"Ghost", std::nullopt, 1.0, 2.0});
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(res.headers[0].second, "/players/424242");
  EXPECT_EQ(count_players(), 1);
  EXPECT_EQ(stored(ann), before);
}

}  // namespace
