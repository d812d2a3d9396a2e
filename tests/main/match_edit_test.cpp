// The correction routes through the route table, as the server runs them:
// the pre-filled form, saving, removing, refusals and failures.
#include "main/pages/match_edit.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/routes.h"
#include "support/dispatch.h"
#include "support/temp_db.h"

namespace {

using testing_support::has;
using testing_support::normalize_markup;

// Rating steps for margins of 6 and 11 points, worked out as (margin / 11 * 0.5 + 1) * 32. An 11-5
// win gives (6 / 11 * 0.5 + 1) * 32 = 40.727..., and 11-0 gives (1 + 0.5) * 32 = 48. The tests
// compare them exactly, so the digits must stay at full double precision.
constexpr double k11_5 = 40.72727272727273;
constexpr double k11_0 = 48.0;

// Drives the routes with form bodies and reads the results back from the temporary database. The
// usual path is form() to build a body, record() to store a match, post() to correct it, then
// singles() or snapshot() to see what moved.
class MatchEditTest : public testing_support::TempDbTest {
 protected:
  // In a fresh database the four players get ids 1 to 4 in this order, and some expectations below
  // spell those ids out. Bob's name holds markup characters and quotes so that a page which prints
  // it unescaped fails.
  void SetUp() override {
    TempDbTest::SetUp();
    ann_ = add_player("Ann");
    bob_ = add_player("<Bob & 'Co'>");
    cy_ = add_player("Cy");
    dee_ = add_player("Dee");
  }

  // Builds the router anew for each request, so what carries over between two calls is state_ and
  // the database behind it. The content type is set for POST alone, because the form routes decode
  // the body as URL-encoded data.
  http::Response send(const std::string& method, const std::string& target,
                      const std::string& body = {}) {
    auto router = app::build_router(state_);
    http::Request req;
    req.method = method;
    req.target = target;
    if (method == "POST") req.content_type = "application/x-www-form-urlencoded";
    req.body = body;
    return testing_support::dispatch(router, req);
  }
  http::Response get(const std::string& target) { return send("GET", target); }
  http::Response post(const std::string& target, const std::string& body) {
    return send("POST", target, body);
  }

  // Puts all seven fields in the body. A player left out becomes an empty value, such as
  // "team1_player2=", which is what a browser posts for a select still on its placeholder. Values
  // are not percent-encoded, which is enough for the digits, minus signs and plain words used
  // here.
  std::string form(const std::string& type, std::optional<std::int64_t> p1,
                   std::optional<std::int64_t> p2, std::optional<std::int64_t> p3,
                   std::optional<std::int64_t> p4, const std::string& s1, const std::string& s2) {
    auto id = [](std::optional<std::int64_t> p) { return p ? std::to_string(*p) : ""; };
    return "match_type=" + type + "&team1_player1=" + id(p1) + "&team1_player2=" + id(p2) +
           "&team2_player1=" + id(p3) + "&team2_player2=" + id(p4) + "&team1_score=" + s1 +
           "&team2_score=" + s2;
  }

  // Stores a match through the ordinary recording route, so corrections start from rows and
  // ratings the server itself wrote. The highest id is the match just stored, since no test here
  // records two at once. A failed lookup gives -1, which is no match's id.
  std::int64_t record(const std::string& body) {
    EXPECT_EQ(post("/matches/new", body).status, 303);
    return db_->fetch_one<std::int64_t>("SELECT MAX(id) FROM matches").value_or(-1);
  }

  double singles(std::int64_t player) {
    return db_->fetch_one<double>("SELECT singles_rating FROM players WHERE id = ?", player)
        .value_or(-1);
  }

  // Everything a correction could touch, as one text.
  std::string snapshot() {
    // Joins the three tables and the session count into one string, so a single comparison covers
    // them all. json_group_array gives "[]" for an empty table rather than NULL. That matters
    // because one NULL operand would turn the whole || chain into NULL.
    return db_
        ->fetch_one<std::string>(
            "SELECT (SELECT json_group_array(json_array(id, session_id, match_type, timestamp, "
            "team1_score, team2_score)) FROM matches) || (SELECT json_group_array(json_array(id, "
            "match_id, player_id, team, rating_before, rating_after, rating_change)) FROM "
            "match_participants) || (SELECT json_group_array(json_array(id, singles_rating, "
            "doubles_rating)) FROM players) || (SELECT COUNT(*) FROM sessions)")
        .value_or("");
  }

  // The options of the select named `name`, up to its end.
  static std::string select_of(const std::string& body, const std::string& name) {
    // Cuts from the opening tag up to the closing one, so a search in the result cannot match an
    // option of a neighbouring select. A name that is not on the page gives an empty string.
    auto at = body.find("<select name=\"" + name + "\"");
    if (at == std::string::npos) return {};
    return body.substr(at, body.find("</select>", at) - at);
  }

  // The space in front of name= keeps out longer attribute names that merely end in "name", and 7
  // is the length of that search text. A set is used because the two radio buttons share the name
  // match_type and should count once.
  static std::set<std::string> field_names(const std::string& body) {
    std::set<std::string> names;
    for (auto at = body.find(" name=\""); at != std::string::npos;
         at = body.find(" name=\"", at + 1)) {
      auto start = at + 7;
      names.insert(body.substr(start, body.find('"', start) - start));
    }
    return names;
  }

  std::int64_t ann_ = 0, bob_ = 0, cy_ = 0, dee_ = 0;
};

TEST_F(MatchEditTest, TheFormShowsTheMatchInTheRecordFormsLook) {
  // A doubles match fills all four selects, so each can be checked for its own player. It is the
  // first match in the database, which is why the form actions below contain the id 1.
  auto id = record(form("doubles", ann_, bob_, cy_, dee_, "11", "7"));
  // Pins the time so that the page text is predictable. The seconds, 09 here, are dropped: the
  // page shows 18:30.
  ASSERT_TRUE(
      db_->execute("UPDATE matches SET timestamp = '2024-05-01 18:30:09' WHERE id = ?", id).ok());
  auto res = get("/matches/" + std::to_string(id) + "/edit");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type, "text/html; charset=utf-8");
  const auto body = normalize_markup(res.body);
  EXPECT_TRUE(has(body, "<title>Edit Match - Rallyboard</title>"));
  EXPECT_TRUE(has(body, R"(<div class="container" style="max-width: 600px;">)"));
  EXPECT_TRUE(has(body, "<h1>✏️ Edit Match</h1>"));
  EXPECT_TRUE(has(body, "Recorded 2024-05-01 18:30."));
  EXPECT_TRUE(has(body, R"(<form method="POST" action="/matches/1/edit">)"));
  EXPECT_TRUE(has(body, R"(<input type="radio" name="match_type" id="singles" value="singles">)"));
  EXPECT_TRUE(
      has(body, R"(<input type="radio" name="match_type" id="doubles" value="doubles" checked>)"));
  EXPECT_FALSE(has(body, "doubles-player hidden"));
  // Pairs each select with the player recorded in that place. Finding the right option selected is
  // not enough, so the loop also compares the first and last " selected>" in the list: equal
  // positions mean exactly one.
  const std::pair<const char*, std::int64_t> picks[] = {{"team1_player1", ann_},
                                                        {"team1_player2", bob_},
                                                        {"team2_player1", cy_},
                                                        {"team2_player2", dee_}};
  for (auto [name, player] : picks) {
    auto list = select_of(body, name);
    EXPECT_NE(list.find("<option value=\"" + std::to_string(player) + "\" selected>"),
              std::string::npos)
        << name;
    EXPECT_EQ(list.find(" selected>"), list.rfind(" selected>")) << name;  // one choice each
  }
  // The 11-7 win raised Bob's doubles rating by (4 / 11 * 0.5 + 1) * 32 = 37.82, from 1500 to
  // 1537.82, shown as 1538. His singles rating stays at 1500. The same text also proves that the
  // angle brackets, ampersand and quotes of his name are escaped.
  EXPECT_TRUE(has(body, "&lt;Bob &amp; &#39;Co&#39;&gt; (S:1500 / D:1538)"));
  EXPECT_TRUE(has(
      body,
      R"(<input type="number" name="team1_score" id="team1_score" min="0" max="15" required value="11">)"));
  EXPECT_TRUE(has(
      body,
      R"(<input type="number" name="team2_score" id="team2_score" min="0" max="15" required value="7">)"));
  EXPECT_TRUE(has(body, "Save Changes</button>"));
  // The second raw string needs the html delimiter because the confirm call puts a closing
  // parenthesis right before a double quote, which would end a plain raw string early.
  EXPECT_TRUE(has(
      body,
      R"(<form method="POST" action="/matches/1/remove" style="margin-top: 15px;" )"
      R"html(onsubmit="return confirm('Remove this match and replay the later ratings?')">)html"));
  EXPECT_TRUE(has(body, "Remove this match</button>"));
  EXPECT_TRUE(has(body, "el.classList.toggle('hidden', singles);"));

  // The record-match form's field names, no more and no fewer.
  EXPECT_EQ(field_names(body), field_names(get("/matches/new").body));

  // A singles match has no second players, so its form must open with the singles radio checked,
  // the doubles pickers hidden and nothing selected in them. Cy is player 3, the value looked for
  // in the first select.
  auto single = record(form("singles", cy_, std::nullopt, ann_, std::nullopt, "4", "11"));
  const auto singles_body =
      normalize_markup(get("/matches/" + std::to_string(single) + "/edit").body);
  EXPECT_TRUE(
      has(singles_body,
          R"(<input type="radio" name="match_type" id="singles" value="singles" checked>)"));
  EXPECT_TRUE(has(singles_body, "doubles-player hidden"));
  EXPECT_NE(select_of(singles_body, "team1_player1").find("value=\"3\" selected"),
            std::string::npos);
  EXPECT_EQ(select_of(singles_body, "team1_player2").find("selected"), std::string::npos);
}

// A correction replays what came after it. The step depends on the margin alone, so the later
// match keeps its change of 48 while its before and after ratings shift. The expected sums add the
// steps in match order, because the doubles are compared exactly and another order could round
// differently.
TEST_F(MatchEditTest, SavingReplacesTheResultAndMovesTheLaterMatches) {
  auto first = record(form("singles", ann_, std::nullopt, cy_, std::nullopt, "11", "5"));
  auto second = record(form("singles", ann_, std::nullopt, cy_, std::nullopt, "11", "0"));
  auto res = post("/matches/" + std::to_string(first) + "/edit",
                  form("singles", ann_, std::nullopt, cy_, std::nullopt, "5", "11"));
  EXPECT_EQ(res.status, 303);
  // The Location as before; the one-shot notice rides in a cookie after it.
  ASSERT_EQ(res.headers.size(), 2u);
  EXPECT_EQ(res.headers[1].first, "Set-Cookie");
  EXPECT_TRUE(res.headers[1].second.starts_with("rallyboard_notice="));
  EXPECT_EQ(res.headers[0], (std::pair<std::string, std::string>{"Location", "/matches"}));
  // Ann goes 1500 - 40.73 + 48 = 1507.27 and Cy mirrors her at 1492.73. Had the old win been left
  // in place under the new loss, Ann would stand at 1548 instead.
  EXPECT_EQ(singles(ann_), 1500.0 - k11_5 + k11_0);
  EXPECT_EQ(singles(cy_), 1500.0 + k11_5 - k11_0);
  // Looks at the later match's stored row rather than at the player. Its starting rating was
  // 1540.73 when recorded and must now be 1459.27, the rating after the corrected loss.
  auto later_before = db_->fetch_one<double>(
      "SELECT rating_before FROM match_participants WHERE match_id = ? AND player_id = ?", second,
      ann_);
  EXPECT_EQ(*later_before, 1500.0 - k11_5);
  auto history = normalize_markup(get("/matches").body);
  EXPECT_TRUE(has(history, "5 - 11"));
  EXPECT_TRUE(has(
      history,
      R"(<a href="/matches/1/edit" class="btn btn-sm" aria-label="Edit match 1: Ann vs Cy">Edit</a>)"));

  // Swapping a player out: Cy's change is undone on his later row, Dee's applied.
  ASSERT_EQ(post("/matches/" + std::to_string(first) + "/edit",
                 form("singles", ann_, std::nullopt, dee_, std::nullopt, "11", "5"))
                .status,
            303);
  // Cy no longer has a part in the first match, so only his 11-0 loss counts: 1452. Dee takes the
  // 11-5 loss and ends at 1459.27, and Ann has both wins again at 1588.73.
  EXPECT_EQ(singles(cy_), 1500.0 - k11_0);
  EXPECT_EQ(singles(dee_), 1500.0 - k11_5);
  EXPECT_EQ(singles(ann_), 1500.0 + k11_5 + k11_0);

  // Removal takes the match out of the replay as well. Ann keeps the 48 from the second match, and
  // Dee, who played no other, returns to exactly 1500.
  res = post("/matches/" + std::to_string(first) + "/remove", "");
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(res.headers[0], (std::pair<std::string, std::string>{"Location", "/matches"}));
  EXPECT_EQ(singles(ann_), 1500.0 + k11_0);
  EXPECT_EQ(singles(dee_), 1500.0);
  EXPECT_EQ(get("/matches/" + std::to_string(first) + "/edit").status, 404);
}

// Each case breaks one rule of a valid result. The answer must be the form again with status 422,
// the message, and what was posted still filled in, so the user can correct it without starting
// over. Ties are refused here, although create_match itself takes 7-7 as a win for team 2.
TEST_F(MatchEditTest, ARefusedResultIsShownAgainAsTypedAndChangesNothing) {
  auto id = record(form("singles", ann_, std::nullopt, cy_, std::nullopt, "11", "5"));
  const auto target = "/matches/" + std::to_string(id) + "/edit";
  struct Case {
    const char* name;
    std::string body;
    const char* message;
    const char* checked;  // the radio shown chosen, if any
  } cases[] = {
      {"equal scores", form("singles", ann_, {}, cy_, {}, "7", "7"),
       "The scores are equal: a match needs a winner.", "singles"},
      {"negative score", form("doubles", ann_, bob_, cy_, dee_, "11", "-2"),
       "Scores cannot be negative.", "doubles"},
      {"a player on both sides", form("singles", ann_, {}, ann_, {}, "11", "3"),
       "A player can play only once in a match.", "singles"},
      {"a player twice on one side", form("doubles", ann_, ann_, cy_, dee_, "11", "3"),
       "A player can play only once in a match.", "doubles"},
      {"a partner on the other side", form("doubles", ann_, bob_, cy_, bob_, "11", "3"),
       "A player can play only once in a match.", "doubles"},
      {"a doubles side of one", form("doubles", ann_, {}, cy_, dee_, "11", "3"),
       "Each side of a doubles match needs two players.", "doubles"},
      {"the other doubles side of one", form("doubles", ann_, bob_, cy_, {}, "11", "3"),
       "Each side of a doubles match needs two players.", "doubles"},
      {"an unknown type", form("Doubles", ann_, bob_, cy_, dee_, "11", "3"),
       "Choose singles or doubles.", nullptr},
      {"an unknown player", form("singles", 999, {}, cy_, {}, "11", "3"),
       "Choose every player from the list.", "singles"},
  };
  // One snapshot serves all the cases, since none of them may write. It is compared inside the
  // loop so that a stray write is reported under the case that caused it.
  const auto before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = post(target, c.body);
    EXPECT_EQ(res.status, 422);
    EXPECT_EQ(res.content_type, "text/html; charset=utf-8");
    const auto body = normalize_markup(res.body);
    EXPECT_TRUE(
        has(body, std::string(R"(<div class="form-error" role="alert">)") + c.message + "</div>"));
    EXPECT_TRUE(has(body, R"(<form method="POST" action="/matches/1/edit">)"));
    // The type is matched exactly, so "Doubles" with a capital is unknown. A null checked value
    // stands for that case, and then neither radio may be chosen.
    for (const char* type : {"singles", "doubles"}) {
      bool chosen = c.checked && std::string(c.checked) == type;
      EXPECT_EQ(has(body, std::string("value=\"") + type + "\" checked>"), chosen) << type;
    }
    // The scores and players as posted.
    auto field = [&](const std::string& name) {
      // Reads a value back out of the posted body, up to the next ampersand. team2_score comes
      // last and has none after it; find then returns npos and substr stops at the end of the
      // string.
      auto at = c.body.find(name + "=");
      auto start = at + name.size() + 1;
      return c.body.substr(start, c.body.find('&', start) - start);
    };
    EXPECT_TRUE(
        has(body, "name=\"team1_score\" id=\"team1_score\" min=\"0\" max=\"15\" required value=\"" +
                      field("team1_score") + "\">"));
    EXPECT_TRUE(
        has(body, "name=\"team2_score\" id=\"team2_score\" min=\"0\" max=\"15\" required value=\"" +
                      field("team2_score") + "\">"));
    for (const char* name : {"team1_player1", "team1_player2", "team2_player1", "team2_player2"}) {
      auto posted = field(name);
      auto list = select_of(body, name);
      // An empty pick and the unknown id 999 have no player option to match, so no option may be
      // marked as selected and the select falls back to its placeholder.
      if (posted.empty() || posted == "999") {
        EXPECT_EQ(list.find("selected"), std::string::npos) << name;
      } else {
        EXPECT_NE(list.find("value=\"" + posted + "\" selected"), std::string::npos) << name;
      }
    }
    EXPECT_EQ(snapshot(), before);
  }
}

// Ann is posted as the second player on both sides, which would be a duplicate if those fields
// counted in singles. The save succeeds with two participant rows. Ann, replaced by Bob, is back
// at 1500, and Bob gains (2 / 11 * 0.5 + 1) * 32 = 34.91 for 11-9.
TEST_F(MatchEditTest, SinglesIgnoreTheSecondPickersAsWhenRecording) {
  auto id = record(form("singles", ann_, std::nullopt, cy_, std::nullopt, "11", "5"));
  // Left over from choosing doubles first: the second players do not count.
  auto res = post("/matches/" + std::to_string(id) + "/edit",
                  form("singles", bob_, ann_, cy_, ann_, "11", "9"));
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(*db_->fetch_one<std::int64_t>("SELECT COUNT(*) FROM match_participants"), 2);
  EXPECT_EQ(singles(ann_), 1500.0);
  EXPECT_EQ(singles(bob_), 1500.0 + 34.90909090909091);
}

TEST_F(MatchEditTest, UnknownMatchesAre404AndBadIdsOrFormsAreRefusedFirst) {
  record(form("singles", ann_, std::nullopt, cy_, std::nullopt, "11", "5"));
  const auto before = snapshot();
  // The body sent with these requests has equal scores and Ann on both sides. An answer of 404
  // rather than 422 shows that the match is looked up before the result is judged.
  const std::pair<std::string, std::string> requests[] = {
      {"GET", "/matches/99/edit"},
      {"POST", "/matches/99/edit"},
      {"POST", "/matches/99/remove"},
  };
  for (const auto& [method, target] : requests) {
    SCOPED_TRACE(method + " " + target);
    // Even an invalid result: there is no form to show it on.
    auto res = send(method, target, form("singles", ann_, {}, ann_, {}, "7", "7"));
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(res.body, "Match not found");
  }
  EXPECT_EQ(snapshot(), before);
  // An id has to be a whole number from end to end. Match 1 exists, so reading "1x" as 1 would
  // remove it; the status 400 and the later snapshot show that it stays.
  EXPECT_EQ(get("/matches/x/edit").status, 400);
  EXPECT_EQ(post("/matches/1x/remove", "").status, 400);
  // The form is decoded as the record-match route decodes it.
  auto undecodable = post("/matches/1/edit", "match_type=singles&team1_player1=1&team2_player1=3");
  EXPECT_EQ(undecodable.status, 422);
  EXPECT_EQ(undecodable.body, "Failed to deserialize form body: missing field `team1_score`");
  EXPECT_EQ(snapshot(), before);
  // The first removal succeeds and the second finds no match. Repeating the request, as a double
  // click would, therefore changes no ratings a second time.
  EXPECT_EQ(post("/matches/1/remove", "").status, 303);
  EXPECT_EQ(post("/matches/1/remove", "").status, 404);  // gone once removed
}

// Triggers make the write to matches fail while the rest of the database still works. RAISE(ABORT)
// undoes just the failing statement and leaves the transaction open, so unchanged tables mean that
// the route rolled back whatever it had written before the failure. The second match gives the
// replay later rows it could have touched.
TEST_F(MatchEditTest, FailedCorrectionsAre500AndChangeNothing) {
  auto id = record(form("singles", ann_, std::nullopt, cy_, std::nullopt, "11", "5"));
  record(form("singles", ann_, std::nullopt, cy_, std::nullopt, "11", "0"));
  ASSERT_TRUE(db_->execute_script(
                     "CREATE TRIGGER keep_scores BEFORE UPDATE ON matches BEGIN SELECT "
                     "RAISE(ABORT, 'scores are kept'); END; CREATE TRIGGER keep_matches BEFORE "
                     "DELETE ON matches BEGIN SELECT RAISE(ABORT, 'matches are kept'); END")
                  .ok());
  const auto before = snapshot();
  auto edit = post("/matches/" + std::to_string(id) + "/edit",
                   form("singles", ann_, std::nullopt, cy_, std::nullopt, "3", "11"));
  EXPECT_EQ(edit.status, 500);
  EXPECT_EQ(edit.content_type, "text/plain; charset=utf-8");
  // The body is the route's own prefix followed by the database's message, here the text raised by
  // the trigger. Editing and removing have different prefixes.
  EXPECT_EQ(edit.body, "Failed to update match: scores are kept");
  auto remove = post("/matches/" + std::to_string(id) + "/remove", "");
  EXPECT_EQ(remove.status, 500);
  EXPECT_EQ(remove.body, "Failed to remove match: matches are kept");
  EXPECT_EQ(snapshot(), before);

  // Dropping the table comes last because snapshot() reads it. Opening the form must then answer
  // 500 with the database's message, not a form with empty pickers.
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants").ok());
  auto form_page = get("/matches/" + std::to_string(id) + "/edit");
  EXPECT_EQ(form_page.status, 500);
  EXPECT_EQ(form_page.body, "no such table: match_participants");
}

}  // namespace
