/*
 * Requests the team balancer page through the real route table and inspects the returned HTML.
 * Each test puts its players into a temporary database, builds a query with p1 to p4, and looks
 * for the result box, whose presence shows that a pairing was made. Markup is normalised before
 * longer fragments are compared, so the layout of the template doesn't matter. Covered are the
 * empty form, the choice and rounding of a pairing, incomplete or invalid choices, and a failing
 * query.
 */
#include "main/pages/balance.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/routes.h"
#include "support/dispatch.h"
#include "support/temp_db.h"

namespace {

using testing_support::has;
using testing_support::normalize_markup;

// The tests tell a page with a result from one without by this heading, so a change of its wording
// in the page must be made here too; otherwise the checks for its absence would pass for the wrong
// reason.
constexpr const char* kResultBox = "⚖️ Most Balanced Teams";

class BalanceTest : public testing_support::TempDbTest {
 protected:
  // Through the route table, so the query string is decoded as in the server.
  http::Response get(const std::string& target) {
    auto router = app::build_router(state_);
    http::Request req;
    req.method = "GET";
    req.target = target;
    return testing_support::dispatch(router, req);
  }

  // Numbers the parameters by position: {5, 7} gives "/balance?p1=5&p2=7". A list shorter than
  // four leaves the later parameters out altogether, which differs from sending them empty.
  static std::string target(const std::vector<std::int64_t>& ids) {
    std::string t = "/balance?";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      t += (i ? "&p" : "p") + std::to_string(i + 1) + "=" + std::to_string(ids[i]);
    }
    return t;
  }
};

TEST_F(BalanceTest, WithoutChoicesShowsFourEmptyPickersAndNoResult) {
  // The pickers show the last argument, not the 1500. Both halves are chosen to tell rounding
  // modes apart: 1622.5 goes down to 1622 and 1523.5 up to 1524, each to the even neighbour.
  auto zed = add_player("Zed", 1500, 1622.5);
  auto amy = add_player("amy", 1500, 1400);
  auto bo = add_player("Bo <b>", 1500, 1523.5);

  auto res = get("/balance");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type, "text/html; charset=utf-8");
  const auto body = normalize_markup(res.body);
  EXPECT_TRUE(has(body, "<title>Team Balancer - Rallyboard</title>"));
  EXPECT_TRUE(has(body, R"(<div class="container" style="max-width: 600px;">)"));
  EXPECT_TRUE(has(body, R"(<form method="GET" action="/balance">)"));
  EXPECT_FALSE(has(body, kResultBox));
  // Covers the whole page, so no option may be preselected in any picker.
  EXPECT_FALSE(has(body, "selected"));
  for (int n = 1; n <= 4; ++n) {
    EXPECT_TRUE(has(body, "<select name=\"p" + std::to_string(n) + "\""));
    EXPECT_TRUE(has(body, ">Player " + std::to_string(n) + "</label>"));
  }

  // Byte order of names (upper case first), ratings rounded half to even,
  // names escaped; the same list in every picker.
  const std::string options =
      "<option value=\"\">Select...</option> "
      "<option value=\"" +
      std::to_string(bo) +
      "\">Bo &lt;b&gt; (1524)</option> "
      "<option value=\"" +
      std::to_string(zed) +
      "\">Zed (1622)</option> "
      "<option value=\"" +
      std::to_string(amy) + "\">amy (1400)</option> ";
  std::size_t count = 0;
  // The expected list is normalised like the body, or differences in white space would hide a
  // match. Counting to four shows that each picker holds the full list in the same order.
  for (auto at = body.find(normalize_markup(options)); at != std::string::npos;
       at = body.find(normalize_markup(options), at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 4u);
}

struct PairingCase {
  const char* label;
  std::vector<double> ratings;  // of p1..p4
  std::string team_a, team_b, sum_a, sum_b, diff;
};

// Four players can pair in three ways, with p1 beside p2, p3 or p4. For 1600, 1500, 1400, 1300 the
// differences are 400, 200 and 0, so A & D wins. In the rounding cases all three pairings differ
// equally and the first stays: 1500 + 1512.5 = 3012.5 shows as 3012 and the difference 12.5 as 12,
// while 3013.5 and 13.5 become 3014 and 14.
TEST_F(BalanceTest, ShowsTheMostEvenPairingEarliestOnTies) {
  const std::vector<PairingCase> cases = {
      {"third pairing evens out", {1600, 1500, 1400, 1300}, "A & D", "B & C", "2900", "2900", "0"},
      {"second pairing evens out", {1600, 1500, 1300, 1400}, "A & C", "B & D", "2900", "2900", "0"},
      {"all equal keeps the first",
       {1500, 1500, 1500, 1500},
       "A & B",
       "C & D",
       "3000",
       "3000",
       "0"},
      {"half rounds down to even",
       {1500, 1500, 1500, 1512.5},
       "A & B",
       "C & D",
       "3000",
       "3012",
       "12"},
      {"half rounds up to even",
       {1500, 1500, 1500, 1513.5},
       "A & B",
       "C & D",
       "3000",
       "3014",
       "14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case reuses the names A to D, so the players of the previous one must go first.
    ASSERT_TRUE(db_->execute("DELETE FROM players").ok());
    // Inserted in reverse so that neither id nor name order matches the positions.
    std::vector<std::int64_t> ids(4);
    for (int i = 3; i >= 0; --i)
      ids[i] = add_player(std::string(1, char('A' + i)), 1000, c.ratings[i]);

    auto res = get(target(ids));
    ASSERT_EQ(res.status, 200);
    const auto body = normalize_markup(res.body);
    ASSERT_TRUE(has(body, kResultBox));
    auto team = [](const std::string& names, const std::string& sum) {
      // Takes the two letters out of "A & D", at positions 0 and 4, and joins them with the
      // escaped ampersand found in the HTML.
      std::string escaped = names.substr(0, 1) + " &amp; " + names.substr(4);
      return "<div style=\"font-weight: bold; font-size: 18px;\">" + escaped +
             "</div> <div style=\"color: #666;\">Combined: " + sum + "</div>";
    };
    auto a = body.find(normalize_markup(team(c.team_a, c.sum_a)));
    auto vs = body.find(">VS</div>");
    auto b = body.find(normalize_markup(team(c.team_b, c.sum_b)));
    EXPECT_NE(a, std::string::npos);
    EXPECT_NE(b, std::string::npos);
    // p1's team must stand before the "VS" and the other after it; finding both texts alone
    // wouldn't show that.
    EXPECT_LT(a, vs);
    EXPECT_LT(vs, b);
    EXPECT_TRUE(has(body, "Rating difference: <strong>" + c.diff + "</strong> points"));
  }
}

TEST_F(BalanceTest, NoResultUnlessFourDistinctKnownPlayers) {
  auto a = add_player("A"), b = add_player("B"), c = add_player("C"), d = add_player("D");
  // The same four players do give a result, so each refusal below comes from the one thing changed
  // in its query.
  ASSERT_TRUE(has(get(target({a, b, c, d})).body, kResultBox));

  const std::vector<std::string> targets = {
      target({a, b, c, a}),                                 // one player twice
      target({a, b, c, d + 100}),                           // no such player
      target({a, b, c}),                                    // p4 missing
      "/balance?p1=" + std::to_string(a) + "&p2=&p3=&p4=",  // pickers left at "Select..."
      "/balance?p1=&p2=&p3=&p4=",
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t);
    auto res = get(t);
    EXPECT_EQ(res.status, 200);
    // The form must still come back with status 200: an unusable choice is treated as not yet
    // made, not as an error.
    EXPECT_FALSE(has(res.body, kResultBox));
    EXPECT_TRUE(has(res.body, "🎯 Find Balanced Teams"));
  }
}

TEST_F(BalanceTest, UndecodableIdsAreRejectedBeforeTheHandler) {
  // Not a number, a fraction, a repeated key, and a number too large for a 64-bit id. The plain
  // text type checked below shows that the answer isn't the page itself.
  for (const char* t : {"/balance?p1=abc", "/balance?p1=1.5", "/balance?p1=1&p1=2",
                        "/balance?p3=99999999999999999999"}) {
    SCOPED_TRACE(t);
    auto res = get(t);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.content_type, "text/plain; charset=utf-8");
  }
  // Keys other than p1..p4 are ignored.
  EXPECT_EQ(get("/balance?team=x").status, 200);
}

TEST_F(BalanceTest, AFailedPlayersQueryGivesEmptyPickers) {
  // Without the table the players query fails, yet the page still answers 200. The ids in the
  // query are well formed, so they pass decoding but find no loaded player to match.
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants; DROP TABLE players").ok());
  auto res = get("/balance?p1=1&p2=2&p3=3&p4=4");
  EXPECT_EQ(res.status, 200);
  EXPECT_FALSE(has(res.body, kResultBox));
  EXPECT_FALSE(has(res.body, "<option value=\"1\""));
}

}  // namespace
