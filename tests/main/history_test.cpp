/*
 * Runs the match history page and match deletion against a temporary database and checks the
 * resulting HTML and ratings. Tests store matches either with record(), which goes through
 * create_match and so moves ratings, or with insert_match, which is given the changes and
 * timestamp to store. The page is rendered through history() and compared with text built by row()
 * and team_cell(), while the deletion tests read the tables back. One test rebuilds the whole
 * table from a query per match and demands the same rows in the same order. Players are added
 * first, because matches refer to them by id.
 */
#include "main/pages/history.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "main/format.h"
#include "main/html.h"
#include "main/pages/matches.h"
#include "support/temp_db.h"

namespace {

using testing_support::has;
using testing_support::normalize_markup;

using app::NewMatch;

constexpr const char* kW = "<span class='badge badge-win'>W</span>";
constexpr const char* kL = "<span class='badge badge-loss'>L</span>";

class HistoryTest : public testing_support::TempDbTest {
 protected:
  // Records through the real handler; returns the new match's id.
  std::int64_t record(const NewMatch& form) {
    // The form lists the type, team 1's two players, team 2's two players, then both scores;
    // singles leaves each second player empty. A refused form fails the test here, but the helper
    // still goes on and returns the highest id present.
    EXPECT_EQ(app::create_match({}, state_, form).status, 303);
    return db_->fetch_one<std::int64_t>("SELECT MAX(id) FROM matches").value_or(-1);
  }

  // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper; the
  // calling test carries on, with the failure recorded.
  void set_timestamp(std::int64_t match, const std::string& timestamp) {
    ASSERT_TRUE(
        db_->execute("UPDATE matches SET timestamp = ? WHERE id = ?", timestamp, match).ok());
  }

  // A column name cannot be bound as a statement parameter, so the name picks one of two fixed
  // statements. Any text other than "singles_rating" reads the doubles rating.
  double rating(const char* column, std::int64_t player) {
    auto sql = std::string(column) == "singles_rating"
                   ? "SELECT singles_rating FROM players WHERE id = ?"
                   : "SELECT doubles_rating FROM players WHERE id = ?";
    return db_->fetch_one<double>(sql, player).value_or(-1);
  }

  // A failed query gives -1, which no COUNT can return, so an expected 0 is not met by an error.
  std::int64_t count(const char* sql) { return db_->fetch_one<std::int64_t>(sql).value_or(-1); }

  // The status is checked on each call, so the tests that drop tables also prove that the page
  // still answers 200.
  std::string history() {
    auto res = app::match_history_handler({}, state_);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.content_type, "text/html; charset=utf-8");
    return res.body;
  }

  // Names go in as they are given, so the caller must already have escaped them.
  static std::string team_cell(const std::string& badge, const std::string& names,
                               const std::string& cls, const std::string& change) {
    return badge + " " + names + " <span class='" + cls + "'>(" + change + ")</span>";
  }

  // The rows with every undo form's onsubmit and title left out.
  static std::string without_undo_confirmations(std::string rows) {
    for (std::string attribute : {" onsubmit=\"", " title=\""}) {
      // After an erase the search resumes at the same position, because the following text has
      // moved there. The value is taken to end at the next double quote, so it must not contain a
      // raw one.
      for (auto at = rows.find(attribute); at != std::string::npos; at = rows.find(attribute, at)) {
        rows.erase(at, rows.find('"', at + attribute.size()) + 1 - at);
      }
    }
    return rows;
  }

  // `players` is what both row buttons name ("{team 1} vs {team 2}", escaped).
  static std::string row(std::int64_t id, const std::string& kind, const std::string& team1,
                         const std::string& score, const std::string& team2,
                         const std::string& date, const std::string& players) {
    const std::string td = " <td>";
    const std::string match = "match " + std::to_string(id) + ": " + players;
    return "<tr>" + td + kind + "</td>" + td + team1 + "</td>" +
           " <td style=\"text-align:center; font-weight:bold;\">" + score + "</td>" + td + team2 +
           "</td>" + td + date + "</td>" + td + "<a href=\"/matches/" + std::to_string(id) +
           "/edit\" class=\"btn btn-sm\" aria-label=\"Edit " + match +
           "\">Edit</a> <form method=\"POST\" action=\"/matches/" + std::to_string(id) +
           "/delete\" style=\"display:inline;\" onsubmit=\"return confirm('Delete this match and "
           "revert ratings?')\"><button type=\"submit\" class=\"btn btn-danger "
           "btn-sm\" aria-label=\"Undo " +
           match + "\">🗑️</button></form></td> </tr>";
  }
};

TEST_F(HistoryTest, RecordedSinglesShowsBadgesChangesScoreAndMinute) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  auto id = record({"singles", ann, std::nullopt, bob, std::nullopt, 11, 5});
  // Fixes the date cell to a known value; the page drops the seconds, so 18:05:33 is shown as
  // 18:05.
  set_timestamp(id, "2025-03-14 18:05:33");

  auto body = normalize_markup(history());
  EXPECT_TRUE(has(body, "<title>Match History - Rallyboard</title>"));
  EXPECT_TRUE(has(body, "<div class=\"container\">"));
  EXPECT_TRUE(has(body, "<h1>📜 Match History</h1>"));
  EXPECT_TRUE(has(body,
                  "<tr><th>Type</th><th>Team 1</th><th>Score</th><th>Team 2</th><th>Date</"
                  "th><th>Undo</th></tr>"));
  EXPECT_TRUE(
      has(body, row(id, "🎾 singles", team_cell(kW, "Ann", "rating-up", "+40"), "11 - 5",
                    team_cell(kL, "Bob", "rating-down", "-40"), "2025-03-14 18:05", "Ann vs Bob")));
}

TEST_F(HistoryTest, DoublesJoinTheNamesAndATieIsATeam2Win) {
  auto ann = add_player("Ann");
  auto bo = add_player("<Bo & 'Co'>");
  auto cy = add_player("Cy");
  auto di = add_player("Di");
  auto id = record({"doubles", ann, bo, cy, di, 7, 7});
  set_timestamp(id, "2025-03-14 09:00:00");
  // Escaping differs between the two places that show names. In the cell each name is escaped
  // alone and joined by a raw " & "; in the button labels the joined text is escaped as a whole,
  // so the joining sign becomes "&amp;" too. The 7 - 7 score gives team 2 the W badge and the
  // gain.
  EXPECT_TRUE(
      has(history(), row(id, "👥 doubles",
                         team_cell(kL, "Ann & &lt;Bo &amp; &#39;Co&#39;&gt;", "rating-down", "-32"),
                         "7 - 7", team_cell(kW, "Cy & Di", "rating-up", "+32"), "2025-03-14 09:00",
                         "Ann &amp; &lt;Bo &amp; &#39;Co&#39;&gt; vs Cy &amp; Di")));
}

TEST_F(HistoryTest, ChangesAreCutTowardZeroAndSignedByTheUnroundedValue) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  // The class follows the stored change and the text follows the cut one: -0.4 is "rating-down"
  // although it shows "0". The last two rows go past the 32-bit range and stop at its limits.
  struct Case {
    double change;
    const char* cls;
    const char* shown;
  } cases[] = {
      {-0.4, "rating-down", "0"},
      {0.4, "rating-up", "+0"},
      {0.0, "rating-up", "+0"},
      {40.73, "rating-up", "+40"},
      {-40.73, "rating-down", "-40"},
      {3e10, "rating-up", "+2147483647"},
      {-3e10, "rating-down", "-2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_TRUE(db_->execute_script("DELETE FROM matches").ok());
    // Ann loses 3 - 11 in each case, even with a positive change, which shows that the badge comes
    // from the score and the colour class from the change.
    auto id = insert_match("singles", 3, 11, {{ann, 1, c.change, 1500}, {bob, 2, 99.0, 1500}},
                           "2024-01-02 03:04:05");
    EXPECT_TRUE(has(history(), row(id, "🎾 singles", team_cell(kL, "Ann", c.cls, c.shown), "3 - 11",
                                   team_cell(kW, "Bob", "rating-up", "+99"), "2024-01-02 03:04",
                                   "Ann vs Bob")));
  }
}

TEST_F(HistoryTest, MatchesWithoutParticipantsShowEmptyTeams) {
  auto id = insert_match("singles", 11, 2, {}, "2024-01-02 03:04:05");
  // With no seats the change falls back to 0, shown as "+0" with the up class for both teams,
  // while the badges still follow the score. The label keeps only " vs " with its spaces.
  const auto expected = row(id, "🎾 singles", team_cell(kW, "", "rating-up", "+0"), "11 - 2",
                            team_cell(kL, "", "rating-up", "+0"), "2024-01-02 03:04", " vs ");
  EXPECT_TRUE(has(history(), expected));
  // A failed participants query looks the same; the page is still served.
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants; DROP TABLE players").ok());
  EXPECT_TRUE(has(history(), expected));
}

TEST_F(HistoryTest, EmptyOrFailedHistoryIsAnEmptyTable) {
  const std::string empty_body = "<tbody> </tbody>";
  EXPECT_TRUE(has(history(), empty_body));
  // Without the matches table the listing query itself fails, and the page must then look the same
  // as one with no matches.
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants; DROP TABLE matches").ok());
  EXPECT_TRUE(has(history(), empty_body));
}

TEST_F(HistoryTest, ShowsTheFiftyNewestNewestFirst) {
  // Since 7 and 51 share no factor, (i * 7) % 51 takes each minute from 0 to 50 once: i = 7 gives
  // 49, i = 8 gives 5. With 51 matches and a limit of 50, exactly the one at minute 0 must drop
  // out.
  for (int i = 0; i < 51; ++i) {
    // Inserted out of time order, so that the id order is not the answer.
    int minute = (i * 7) % 51;
    insert_match(
        "singles", 11, i, {},
        "2024-06-01 10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00");
  }
  auto body = normalize_markup(history());
  std::size_t rows = 0;
  for (auto at = body.find("<tr><td>"); at != std::string::npos; at = body.find("<tr><td>", at + 1))
    ++rows;
  EXPECT_EQ(rows, 50u);
  EXPECT_FALSE(has(body, "2024-06-01 10:00<"));  // the oldest
  std::size_t last = 0;
  // Walks from the newest minute down to 1 and requires each date to stand further into the page
  // than the one before, which proves the order as well as the presence.
  for (int minute = 50; minute >= 1; --minute) {
    auto date = "2024-06-01 10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute);
    auto at = body.find(normalize_markup("<td>" + date + "</td>"));
    ASSERT_NE(at, std::string::npos) << date;
    EXPECT_GT(at, last) << date;
    last = at;
  }
}

TEST_F(HistoryTest, DeletingTheLatestMatchRestoresTheRatingsBeforeIt) {
  auto ann = add_player("Ann", 1510.0, 1490.0);
  auto bob = add_player("Bob");
  record({"singles", ann, std::nullopt, bob, std::nullopt, 11, 5});
  auto latest = record({"singles", bob, std::nullopt, ann, std::nullopt, 11, 0});
  // Ann's rating after the first match, which is what the second deletion target started from. The
  // checks compare doubles exactly, so the undo must bring back this very value and not one that
  // differs in the last digits.
  const double ann_before = 1510.0 + 40.72727272727273;

  auto res = app::delete_match({}, state_, latest);
  EXPECT_EQ(res.status, 303);
  // The Location as before; the one-shot notice rides in a cookie after it.
  ASSERT_EQ(res.headers.size(), 2u);
  EXPECT_EQ(res.headers[1].first, "Set-Cookie");
  EXPECT_TRUE(res.headers[1].second.starts_with("rallyboard_notice="));
  // The outer parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(res.headers[0], (std::pair<std::string, std::string>{"Location", "/matches"}));
  EXPECT_EQ(rating("singles_rating", ann), ann_before);
  EXPECT_EQ(rating("singles_rating", bob), 1500.0 - 40.72727272727273);
  EXPECT_EQ(rating("doubles_rating", ann), 1490.0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM matches"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM match_participants WHERE match_id = 2"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM match_participants"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 2);  // the session stays
  EXPECT_FALSE(has(history(), "/matches/" + std::to_string(latest) + "/delete"));
}

TEST_F(HistoryTest, DeletingAnOlderMatchDiscardsLaterChangesToo) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  auto cy = add_player("Cy");
  auto dee = add_player("Dee");
  auto older = record({"doubles", ann, bob, cy, dee, 11, 3});
  record({"doubles", ann, cy, bob, dee, 11, 9});
  // Moves Ann's rating away from anything the matches produced. Taking the older match's change
  // off 1700 would not give 1500, so the expected result shows that the undo sets the rating from
  // before the match.
  ASSERT_TRUE(db_->execute("UPDATE players SET doubles_rating = 1700 WHERE id = ?", ann).ok());
  ASSERT_TRUE(db_->execute("UPDATE players SET singles_rating = 1234 WHERE id = ?", bob).ok());

  ASSERT_EQ(app::delete_match({}, state_, older).status, 303);
  for (auto id : {ann, bob, cy, dee}) EXPECT_EQ(rating("doubles_rating", id), 1500.0) << id;
  EXPECT_EQ(rating("singles_rating", bob), 1234.0);  // the other format is left alone
  EXPECT_EQ(count("SELECT COUNT(*) FROM matches"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM match_participants"), 4);  // the later match's rows stay
}

TEST_F(HistoryTest, DeletingAnUnknownMatchChangesNothing) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  record({"singles", ann, std::nullopt, bob, std::nullopt, 11, 5});
  // An id that matches nothing still redirects, like a successful delete, so only the unchanged
  // counts and ratings tell the two apart.
  EXPECT_EQ(app::delete_match({}, state_, 777).status, 303);
  EXPECT_EQ(count("SELECT COUNT(*) FROM matches"), 1);
  EXPECT_EQ(rating("singles_rating", ann), 1500.0 + 40.72727272727273);
}

TEST_F(HistoryTest, AFailedDeleteIs500AndRestoresNothing) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  auto id = record({"singles", ann, std::nullopt, bob, std::nullopt, 11, 5});
  // The trigger lets the reads and rating updates through and aborts only the DELETE, so the
  // failure comes in the middle of the work. Its message becomes the response body.
  ASSERT_TRUE(db_->execute_script("CREATE TRIGGER keep BEFORE DELETE ON matches "
                                  "BEGIN SELECT RAISE(ABORT, 'matches are kept'); END")
                  .ok());
  auto res = app::delete_match({}, state_, id);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(res.body, "matches are kept");
  // The ratings set back before the failed delete are rolled back with it.
  EXPECT_EQ(rating("singles_rating", ann), 1500.0 + 40.72727272727273);
  EXPECT_EQ(rating("singles_rating", bob), 1500.0 - 40.72727272727273);

  // The trigger is still in place, yet the body now carries the missing-table error instead of its
  // message: the participants are read before the DELETE is tried.
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants").ok());
  auto failed_read = app::delete_match({}, state_, id);
  EXPECT_EQ(failed_read.status, 500);
  EXPECT_EQ(failed_read.body, "no such table: match_participants");
}

}  // namespace

namespace {

// How one match's participants read alone: the reference the page's single
// statement for all listed matches must reproduce, row order included.
constexpr const char* kReferenceMatches =
    "SELECT m.id, m.match_type, m.team1_score, m.team2_score, m.timestamp FROM matches m ORDER BY "
    "m.timestamp DESC LIMIT 50";
// There is no ORDER BY, so the names come in whatever order SQLite yields them. That order decides
// how names are joined and which seat supplies a team's change, so a different query plan on
// either side can break the comparison.
constexpr const char* kReferenceParticipants =
    "SELECT p.name, mp.team, mp.rating_change FROM match_participants mp JOIN players p ON "
    "mp.player_id = p.id WHERE mp.match_id = ?";

// The fields stand in the order of the columns in kReferenceMatches; change the two together.
struct ReferenceMatch {
  std::int64_t id;
  std::string type;
  int score1, score2;
  std::string timestamp;
};
// The same holds here for the columns of kReferenceParticipants.
struct ReferenceSeat {
  std::string name;
  int team;
  double change;
};

}  // namespace

TEST_F(HistoryTest, TeamsMatchPerMatchLookupsOnGeneratedDatabases) {
  // The fixed seed makes a failing database repeatable with the same standard library; the
  // distributions may give other numbers with another one.
  std::mt19937 random(1220);
  std::vector<std::int64_t> players;
  for (const char* name : {"Ann", "Bob", "<Cy>", "Dee & Co", "Zoë", "eve"})
    players.push_back(add_player(name));
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(db_->execute_script("DELETE FROM matches").ok());
    // Up to 70 matches covers both an empty table and one that the limit of 50 cuts off.
    int matches = std::uniform_int_distribution(0, 70)(random);
    for (int m = 0; m < matches; ++m) {
      // Random seats, in random order, sometimes the same player twice.
      std::vector<Seat> seats;
      // Seat counts ignore the match type, so a team may have from none to four seats, which
      // covers empty teams and long name lists.
      int count = std::uniform_int_distribution(0, 4)(random);
      for (int s = 0; s < count; ++s) {
        auto who =
            players[std::uniform_int_distribution<std::size_t>(0, players.size() - 1)(random)];
        seats.push_back({who, 1 + std::uniform_int_distribution(0, 1)(random),
                         std::uniform_real_distribution(-50.0, 50.0)(random), 1500});
      }
      // Few distinct timestamps, so that equal ones are common.
      auto minute = std::uniform_int_distribution(0, 9)(random);
      insert_match(m % 2 ? "singles" : "doubles", 11, std::uniform_int_distribution(0, 12)(random),
                   seats, "2024-07-01 10:0" + std::to_string(minute) + ":00");
    }

    std::string expected;
    for (const auto& m : db_->fetch_all<ReferenceMatch>(kReferenceMatches).value_or({})) {
      auto seats = db_->fetch_all<ReferenceSeat>(kReferenceParticipants, m.id).value_or({});
      // Joins the raw names for the button label; the escaping is done once, on the finished "team
      // 1 vs team 2" text.
      auto side = [&](int team) {
        std::string names;
        bool first = true;
        for (const auto& s : seats) {
          if (s.team != team) continue;
          names += (first ? "" : " & ") + s.name;
          first = false;
        }
        return names;
      };
      // Here `change` also serves as the mark that a seat has been seen: the first seat of the
      // team sets it, and later ones add only their names. Seats Ann +3.7 and Bob -2.0 on one team
      // give "Ann & Bob" with "+3" and the up class.
      auto cell = [&](int team, bool won) {
        std::string names;
        std::optional<double> change;
        for (const auto& s : seats) {
          if (s.team != team) continue;
          names += (change ? " & " : "") + app::escape_html(s.name);
          if (!change) change = s.change;
        }
        double shown = change.value_or(0.0);
        return team_cell(won ? kW : kL, names, shown >= 0 ? "rating-up" : "rating-down",
                         app::signed_cut(shown));
      };
      // A strict comparison, so equal scores count as a win for team 2.
      bool team1_won = m.score1 > m.score2;
      expected += " " + row(m.id, (m.type == "doubles" ? "👥 " : "🎾 ") + m.type, cell(1, team1_won),
                            std::to_string(m.score1) + " - " + std::to_string(m.score2),
                            cell(2, !team1_won), m.timestamp.substr(0, 16),
                            app::escape_html(side(1) + " vs " + side(2)));
    }
    auto body = normalize_markup(history());
    auto start = body.find("<tbody>");
    auto end = body.find("</tbody>");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // The undo's confirmation of an older match has its own test below.
    EXPECT_EQ(without_undo_confirmations(body.substr(start + 7, end - start - 7)),
              without_undo_confirmations(normalize_markup(expected)));
  }
}

// An undo of a match that is not its players' newest of that format would
// also discard their later matches: the confirmation says how many, whose,
// and offers the removal instead. Their newest match keeps the plain one.
TEST_F(HistoryTest, UndoOfAnOlderMatchSaysWhichLaterMatchesItDiscards) {
  auto ann = add_player("Ann");
  auto bob = add_player("<Bob>");
  auto cy = add_player("Cy");
  auto dee = add_player("Dee");
  auto old_one = record({"singles", ann, std::nullopt, bob, std::nullopt, 11, 5});
  // These put 15 later singles behind Ann's first match and none behind Bob's, so only Ann may be
  // named for it.
  for (int i = 0; i < 15; ++i) record({"singles", ann, std::nullopt, cy, std::nullopt, 11, 3});
  // A doubles match is of the other format: it discards nothing of singles.
  auto doubles = record({"doubles", ann, bob, cy, dee, 11, 9});
  auto newest = record({"singles", cy, std::nullopt, dee, std::nullopt, 11, 7});

  auto page = history();
  // An attribute of match `id`'s undo form, its entities decoded.
  auto attribute_of = [&](std::int64_t id, const std::string& name) -> std::optional<std::string> {
    auto form = page.find("action=\"/matches/" + std::to_string(id) + "/delete\"");
    auto end = page.find('>', form);
    auto at = page.find(" " + name + "=\"", form);
    if (at == std::string::npos || at > end) return std::nullopt;
    at += name.size() + 3;
    auto text = page.substr(at, page.find('"', at) - at);
    // "&amp;" is decoded last; done earlier, "&amp;lt;" would turn into "&lt;" and then wrongly
    // into "<".
    for (auto [entity, c] : {std::pair{"&quot;", "\""},
                             {"&#39;", "'"},
                             {"&lt;", "<"},
                             {"&gt;", ">"},
                             {"&amp;", "&"}}) {
      for (auto i = text.find(entity); i != std::string::npos; i = text.find(entity, i + 1)) {
        text.replace(i, std::string_view(entity).size(), c);
      }
    }
    return text;
  };
  const std::string plain = "return confirm('Delete this match and revert ratings?')";
  for (auto id : {newest, doubles}) {
    EXPECT_EQ(attribute_of(id, "onsubmit"), plain);
    EXPECT_EQ(attribute_of(id, "title"), std::nullopt);
  }
  // The script reads the details from this.title, so player names stay out of the script text.
  // Declining the first question leads to the second, and accepting that one opens the edit page
  // by swapping the end of the form's action; "return false" stops the submission.
  EXPECT_EQ(attribute_of(old_one, "onsubmit"),
            "if (confirm('Delete this match and revert ratings? ' + this.title)) return true; if "
            "(confirm('Remove this match instead, keeping the effect of the later matches? (Remove "
            "this match is on its edit page.)')) location.href = this.action.replace(/delete$/, "
            "'edit'); return false;");
  EXPECT_EQ(attribute_of(old_one, "title"),
            "This also discards the effect of 15 later matches of Ann.");
  // The first of the 15 matches between Ann and Cy. Ann has the other 14 after it; Cy has those
  // and the final singles against Dee, which makes 15.
  auto second = db_->fetch_one<std::int64_t>("SELECT MIN(id) + 1 FROM matches").value_or(-1);
  EXPECT_EQ(attribute_of(second, "title"),
            "This also discards the effect of 14 later matches of Ann and 15 of Cy.");
  EXPECT_EQ(page.find("<Bob>"), std::string::npos);
}
