/*
 * Records matches by calling create_match directly, without the route table, and reads the stored
 * rows and player ratings back from a temporary database. The tests follow one recording through
 * its session, match, participant rows and rating updates, then check what is left when a step
 * fails or when many recordings run at once. Rating changes are compared exactly, so expected
 * values are built with the same additions in the same order as the stored ones. The last tests
 * render the empty recording form with new_match_form.
 */
#include "main/pages/matches.h"

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_db.h"

namespace {

using testing_support::has;
using testing_support::normalize_markup;

using app::NewMatch;

// One row of match_participants. The fields stand in the same order as the columns selected in
// participants(), and the two lists have to be changed together.
struct Participant {
  std::int64_t match_id;
  std::int64_t player_id;
  std::int32_t team;
  double rating_before, rd_before, volatility_before;
  double rating_after, rd_after, volatility_after;
  double rating_change;
};

// A player's rating state in one format. The defaulted comparison is exact on all three doubles,
// so a deviation or volatility that was recomputed and came out slightly different would fail.
struct Triple {
  double rating, rd, volatility;
  bool operator==(const Triple&) const = default;
};

class MatchesTest : public testing_support::TempDbTest {
 protected:
  // Ids run from 1 for Ann to 4 for Dan. Ann, for example, gets a singles deviation of 101 and
  // volatility of 0.051, and a doubles deviation of 201 and volatility of 0.071. The ratings are
  // left at their starting value of 1500.
  void SetUp() override {
    TempDbTest::SetUp();
    a_ = add_player("Ann");
    b_ = add_player("Bea");
    c_ = add_player("Cid");
    d_ = add_player("Dan");
    // Distinct deviations and volatilities, so that a write of the wrong
    // column or a reset to the defaults shows.
    ASSERT_TRUE(db_->execute("UPDATE players SET singles_rd = 100 + id, singles_volatility = 0.05 "
                             "+ id / 1000.0, doubles_rd = 200 + id, doubles_volatility = 0.07 + "
                             "id / 1000.0")
                    .ok());
  }

  static NewMatch singles(std::int64_t p1, std::int64_t p2, std::int32_t s1, std::int32_t s2) {
    return NewMatch{"singles", p1, std::nullopt, p2, std::nullopt, s1, s2};
  }

  Triple singles_of(std::int64_t id) { return triple("singles", id); }
  Triple doubles_of(std::int64_t id) { return triple("doubles", id); }

  // The column names differ by format and cannot be bound as parameters, so one of two fixed
  // queries is chosen. A failed read is reported as a test failure and gives zeros, which lets the
  // calling test run on.
  Triple triple(const std::string& format, std::int64_t id) {
    auto sql =
        format == "singles"
            ? "SELECT singles_rating, singles_rd, singles_volatility FROM players WHERE id = ?"
            : "SELECT doubles_rating, doubles_rd, doubles_volatility FROM players WHERE id = ?";
    auto row = db_->fetch_one<Triple>(sql, id);
    EXPECT_TRUE(row.ok()) << row.error().message;
    return row.ok() ? *row : Triple{};
  }

  // Ordering by id gives the rows in the order they were written: team 1 before team 2, and older
  // matches before newer ones. The tests index into the result on that basis. A failed query gives
  // an empty list, so they check the size first.
  std::vector<Participant> participants() {
    return db_
        ->fetch_all<Participant>(
            "SELECT match_id, player_id, team, rating_before, rd_before, volatility_before, "
            "rating_after, rd_after, volatility_after, rating_change FROM match_participants "
            "ORDER BY id")
        .value_or({});
  }

  // A failed query gives -1, which no COUNT can return, so it cannot pass for an empty table.
  std::int64_t count(const char* sql) { return db_->fetch_one<std::int64_t>(sql).value_or(-1); }

  std::int64_t a_ = 0, b_ = 0, c_ = 0, d_ = 0;
};

TEST_F(MatchesTest, SinglesWinMovesOnlyTheRatingsOfItsFormat) {
  // Taken before the match, so that the deviation and volatility can be compared with what the
  // player had, not with fixed numbers.
  auto a_before = singles_of(a_), c_before = singles_of(c_);
  auto a_doubles = doubles_of(a_);

  auto res = app::create_match({}, state_, singles(a_, c_, 11, 5));
  EXPECT_EQ(res.status, 303);
  // The Location as before; the one-shot notice rides in a cookie after it.
  ASSERT_EQ(res.headers.size(), 2u);
  EXPECT_EQ(res.headers[1].first, "Set-Cookie");
  EXPECT_TRUE(res.headers[1].second.starts_with("rallyboard_notice="));
  EXPECT_EQ(res.headers[0], (std::pair<std::string, std::string>{"Location", "/matches"}));

  // The margin is 6, so the step is (6 / 11 * 0.5 + 1) * 32 = 40.727..., added for the winner and
  // taken from the loser. Deviation and volatility stay as they were, and so does the whole
  // doubles triple.
  EXPECT_EQ(singles_of(a_), (Triple{1500.0 + 40.72727272727273, a_before.rd, a_before.volatility}));
  EXPECT_EQ(singles_of(c_), (Triple{1500.0 - 40.72727272727273, c_before.rd, c_before.volatility}));
  EXPECT_EQ(doubles_of(a_), a_doubles);

  auto rows = participants();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].player_id, a_);
  EXPECT_EQ(rows[0].team, 1);
  EXPECT_EQ(rows[0].rating_change, 40.72727272727273);
  EXPECT_EQ(rows[1].player_id, c_);
  EXPECT_EQ(rows[1].team, 2);
  EXPECT_EQ(rows[1].rating_change, -40.72727272727273);
  // The stored row must hold enough to explain the change by itself: the state before, the state
  // after, and a difference that leads from one to the other.
  for (const auto& [row, before] : {std::pair{rows[0], a_before}, std::pair{rows[1], c_before}}) {
    EXPECT_EQ(row.rating_before, 1500.0);
    EXPECT_EQ(row.rating_after, 1500.0 + row.rating_change);
    EXPECT_EQ(row.rd_before, before.rd);
    EXPECT_EQ(row.rd_after, before.rd);
    EXPECT_EQ(row.volatility_before, before.volatility);
    EXPECT_EQ(row.volatility_after, before.volatility);
  }

  // A recording makes its own session and links the match to it. Both get id 1 because the
  // database started empty.
  EXPECT_EQ(db_->fetch_one<std::string>("SELECT notes FROM sessions").value_or(""),
            "Web UI Session");
  struct MatchRow {
    std::int64_t session_id;
    std::string match_type;
    std::int32_t team1_score, team2_score;
  };
  auto match = db_->fetch_one<MatchRow>(
      "SELECT session_id, match_type, team1_score, team2_score FROM matches");
  ASSERT_TRUE(match.ok());
  EXPECT_EQ(match->session_id, 1);
  EXPECT_EQ(match->match_type, "singles");
  EXPECT_EQ(match->team1_score, 11);
  EXPECT_EQ(match->team2_score, 5);
  EXPECT_EQ(rows[0].match_id, 1);
}

// The step is (margin / 11 * 0.5 + 1) * 32, with the sign given by the winner. 11-9 and 15-13 both
// have a margin of 2 and give 34.91. A tie has margin 0 and gives the base of 32, taken from team
// 1. The last case subtracts the smallest 32-bit score from the largest, 4294967295, which
// overflows if computed in 32 bits.
TEST_F(MatchesTest, StepDependsOnTheMarginOnlyAndATieIsATeam2Win) {
  struct Case {
    std::int32_t s1, s2;
    double team1_change;
  } cases[] = {
      {11, 0, 48.0},
      {11, 9, 34.90909090909091},
      {15, 13, 34.90909090909091},
      {5, 11, -40.72727272727273},
      {7, 7, -32.0},
      {0, 0, -32.0},
      {2147483647, -2147483648, (4294967295.0 / 11.0 * 0.5 + 1.0) * 32.0},
  };
  // The matches pile up on the same two players, so the ratings are read afresh before each one.
  // The expected change stays the same whatever the ratings have become.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.s1) + "-" + std::to_string(c.s2));
    auto before_a = singles_of(a_).rating, before_c = singles_of(c_).rating;
    ASSERT_EQ(app::create_match({}, state_, singles(a_, c_, c.s1, c.s2)).status, 303);
    auto rows = participants();
    ASSERT_GE(rows.size(), 2u);
    // The newest two rows belong to this match, team 1 first.
    EXPECT_EQ(rows[rows.size() - 2].rating_change, c.team1_change);
    EXPECT_EQ(rows[rows.size() - 1].rating_change, -c.team1_change);
    EXPECT_EQ(singles_of(a_).rating, before_a + c.team1_change);
    EXPECT_EQ(singles_of(c_).rating, before_c - c.team1_change);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 7);  // one session per recorded match
}

TEST_F(MatchesTest, TeamsFollowTheFormat) {
  struct Case {
    const char* name;
    NewMatch form;
    // Expected participants in the order they are written. A doubles match with an empty place
    // simply has fewer rows, and a singles match drops its second players even when the form names
    // them.
    std::vector<std::pair<std::int64_t, std::int32_t>> rows;  // player, team
    const char* format;
  } cases[] = {
      {"doubles of four",
       {"doubles", a_, b_, c_, d_, 11, 7},
       {{a_, 1}, {b_, 1}, {c_, 2}, {d_, 2}},
       "doubles"},
      {"doubles with team 1 short",
       {"doubles", a_, std::nullopt, c_, d_, 11, 7},
       {{a_, 1}, {c_, 2}, {d_, 2}},
       "doubles"},
      {"singles ignores second players",
       {"singles", a_, b_, c_, d_, 11, 7},
       {{a_, 1}, {c_, 2}},
       "singles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both formats are saved for all four players before each case, because earlier cases have
    // already moved some ratings.
    std::map<std::int64_t, Triple> singles_before, doubles_before;
    for (auto id : {a_, b_, c_, d_}) {
      singles_before[id] = singles_of(id);
      doubles_before[id] = doubles_of(id);
    }
    // Index of the first row this case will add. The number of new rows is asserted before the
    // loop reads them by position.
    auto first_new = participants().size();
    ASSERT_EQ(app::create_match({}, state_, c.form).status, 303);
    auto rows = participants();
    ASSERT_EQ(rows.size() - first_new, c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const auto& row = rows[first_new + i];
      EXPECT_EQ(row.player_id, c.rows[i].first);
      EXPECT_EQ(row.team, c.rows[i].second);
      // A margin of 4 gives (4 / 11 * 0.5 + 1) * 32 = 37.82. Each player takes the full step: it
      // is not shared between partners, nor scaled when one side has a single player.
      EXPECT_EQ(row.rating_change, row.team == 1 ? 37.81818181818182 : -37.81818181818182);  // 11-7
    }
    bool doubles = std::string(c.format) == "doubles";
    for (auto id : {a_, b_, c_, d_}) {
      // Stays 0 for a player with no new row, such as Bea in the short doubles case, so that the
      // check below also proves that those who sat out did not move.
      double change = 0;
      for (std::size_t i = first_new; i < rows.size(); ++i) {
        if (rows[i].player_id == id) change = rows[i].rating_change;
      }
      // moved is the format that was played and kept is the other one, which must come out
      // identical in all three values.
      auto& moved = doubles ? doubles_before[id] : singles_before[id];
      auto& kept = doubles ? singles_before[id] : doubles_before[id];
      EXPECT_EQ(doubles ? doubles_of(id) : singles_of(id),
                (Triple{moved.rating + change, moved.rd, moved.volatility}))
          << id;
      EXPECT_EQ(doubles ? singles_of(id) : doubles_of(id), kept) << id;
    }
  }
}

// create_match does not judge the type itself here: the capital D gets as far as the table's CHECK
// constraint, whose message ends up in the answer.
TEST_F(MatchesTest, AnUnknownMatchTypeStoresNothing) {
  auto before = singles_of(a_);
  auto res = app::create_match({}, state_, NewMatch{"Doubles", a_, b_, c_, d_, 11, 5});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(
      res.body,
      "Failed to create match: CHECK constraint failed: match_type IN ('singles', 'doubles')");
  // The session insert is rolled back with the match: no orphan session.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM matches"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM match_participants"), 0);
  EXPECT_EQ(singles_of(a_), before);
  EXPECT_EQ(doubles_of(a_).rating, 1500.0);
  // The connection is usable again: the failed transaction was ended.
  EXPECT_EQ(app::create_match({}, state_, singles(a_, c_, 11, 5)).status, 303);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
}

// Without a sessions table the recording stops at its first insert. The prefix names the session
// rather than the match, which tells this failure from the one in the test above.
TEST_F(MatchesTest, AFailedSessionInsertIs500AndStoresNothing) {
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants; DROP TABLE matches; "
                                  "DROP TABLE sessions")
                  .ok());
  auto res = app::create_match({}, state_, singles(a_, c_, 11, 5));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "Failed to create session: no such table: sessions");
  EXPECT_EQ(singles_of(a_).rating, 1500.0);
}

// A follow-up write that makes SQLite roll the whole transaction back (a
// full disk does; RAISE(ROLLBACK) stands in for it) is what the answer
// names, not the COMMIT's "no transaction is active" that follows it.
TEST_F(MatchesTest, ARolledBackRecordingReportsItsFirstError) {
  // The trigger fires on the participant insert, when the session and match rows are already
  // written. RAISE(ROLLBACK) ends the transaction on the spot, so both rows go with it.
  ASSERT_TRUE(db_->execute_script("CREATE TRIGGER full BEFORE INSERT ON match_participants "
                                  "BEGIN SELECT RAISE(ROLLBACK, 'database or disk is full'); END")
                  .ok());
  auto res = app::create_match({}, state_, singles(a_, c_, 11, 5));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "Failed to create match: database or disk is full");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM matches"), 0);
  // Once SQLite has rolled back, a further statement would run outside a transaction and be kept.
  // Ratings still at 1500 show that no rating update was carried out after the failure.
  EXPECT_EQ(singles_of(a_).rating, 1500.0);
  EXPECT_EQ(singles_of(c_).rating, 1500.0);
}

// Ann wins 40.73 as team 1, reaching 1540.73, and then loses the same amount as team 2. This works
// only if the players are read and written one after another; reading both first would leave her
// at 1459.27.
TEST_F(MatchesTest, TheSamePlayerOnBothSidesEndsWhereItStarted) {
  ASSERT_EQ(app::create_match({}, state_, singles(a_, a_, 11, 5)).status, 303);
  auto rows = participants();
  ASSERT_EQ(rows.size(), 2u);
  // The second read sees the first write.
  EXPECT_EQ(rows[0].rating_before, 1500.0);
  EXPECT_EQ(rows[1].rating_before, rows[0].rating_after);
  // Adding and then subtracting the step may round in the last digits, hence the tolerant
  // comparison with 1500. The stored row and the player must still agree exactly.
  EXPECT_DOUBLE_EQ(singles_of(a_).rating, 1500.0);
  EXPECT_EQ(singles_of(a_).rating, rows[1].rating_after);
}

// A participant row that cannot be stored does not undo the recording here. The match, the
// opponent's row and his rating loss are kept, and no player 999 is created.
TEST_F(MatchesTest, AnUnknownPlayerIsPassedOver) {
  auto res = app::create_match({}, state_, singles(999, c_, 11, 5));
  EXPECT_EQ(res.status, 303);
  auto rows = participants();
  ASSERT_EQ(rows.size(), 1u);  // the unknown player's row is refused by the foreign key
  EXPECT_EQ(rows[0].player_id, c_);
  EXPECT_EQ(singles_of(c_).rating, 1500.0 - 40.72727272727273);
  EXPECT_EQ(count("SELECT COUNT(*) FROM matches"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM players"), 4);
}

// Recordings that share players, all at once: no rating read-modify-write
// may be lost, so every rating is its start plus the changes of its rows,
// applied in the order in which the recordings committed (row id order).
TEST_F(MatchesTest, ConcurrentRecordingsLoseNoRatingChange) {
  const std::vector<std::int64_t> ids{a_, b_, c_, d_};
  constexpr int kMatches = 50;
  std::vector<std::thread> threads;
  // One element per recording, so the threads write to different objects and need no lock. The
  // values are checked after the joins, in the main thread.
  std::vector<int> statuses(kMatches);
  std::latch start(kMatches);  // all at once, for the most overlap
  for (int i = 0; i < kMatches; ++i) {
    // The loop counter is captured by value, since it moves on while the thread runs. The vectors
    // and the latch are captured by reference and outlive the threads, which are all joined below.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Rotates through the four players so that neighbouring recordings overlap. For i = 5, p(0)
      // is Bea and p(3) is Ann. Offsets 0 to 3 always give four different players, so no match has
      // somebody on both sides.
      auto p = [&](int k) { return ids[static_cast<std::size_t>(i + k) % ids.size()]; };
      NewMatch form = i % 3 == 0
                          ? NewMatch{"doubles", p(0), p(1), p(2), p(3), 11, i % 12}
                          : NewMatch{"singles", p(0), std::nullopt, p(3), std::nullopt, i % 12, 11};
      statuses[static_cast<std::size_t>(i)] = app::create_match({}, state_, form).status;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kMatches; ++i) EXPECT_EQ(statuses[static_cast<std::size_t>(i)], 303) << i;
  EXPECT_EQ(count("SELECT COUNT(*) FROM matches"), kMatches);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), kMatches);

  struct Change {
    std::int64_t player_id;
    std::string match_type;
    double rating_change;
  };
  // Row id order matters for the sums below: adding doubles in another order can round
  // differently, and the comparison is exact.
  auto changes = db_->fetch_all<Change>(
                        "SELECT mp.player_id, m.match_type, mp.rating_change FROM "
                        "match_participants mp JOIN matches m ON mp.match_id = m.id ORDER BY mp.id")
                     .value_or({});
  // Of the numbers 0 to 49, 17 are divisible by 3 and become doubles with four rows each; the
  // other 33 are singles with two. That makes 68 + 66 = 134 rows.
  EXPECT_EQ(changes.size(), 17u * 4 + 33u * 2);  // 17 doubles, 33 singles
  for (auto id : ids) {
    double singles = 1500.0, doubles = 1500.0;
    for (const auto& c : changes) {
      if (c.player_id != id) continue;
      (c.match_type == "doubles" ? doubles : singles) += c.rating_change;
    }
    EXPECT_EQ(singles_of(id).rating, singles) << id;
    EXPECT_EQ(doubles_of(id).rating, doubles) << id;
  }
}

TEST_F(MatchesTest, FormListsEveryPlayerInAllFourSelects) {
  // Both ratings end in a half to pin down the rounding: halves go to the even number, so 1522.5
  // is shown as 1522 and 1477.5 as 1478. The name holds markup characters and double quotes to
  // test the escaping inside the options.
  ASSERT_TRUE(db_->execute("UPDATE players SET singles_rating = 1522.5, doubles_rating = "
                           "1477.5, name = '<Ann & \"Co\">' WHERE id = ?",
                           a_)
                  .ok());
  auto res = app::new_match_form({}, state_);
  EXPECT_EQ(res.status, 200);
  const auto body = normalize_markup(res.body);
  EXPECT_TRUE(has(body, "<title>Record Match - Rallyboard</title>"));
  EXPECT_TRUE(has(body, R"(<div class="container" style="max-width: 600px;">)"));
  EXPECT_TRUE(has(body, "<h1>🎾 Record Match Result</h1>"));
  EXPECT_TRUE(has(body, ".match-type-toggle input:checked + label { border-color: #003594;"));
  const std::string options =
      "<option value=\"\">Select player...</option>"
      "<option value=\"1\">&lt;Ann &amp; &quot;Co&quot;&gt; (S:1522 / D:1478)</option>"
      "<option value=\"2\">Bea (S:1500 / D:1500)</option>"
      "<option value=\"3\">Cid (S:1500 / D:1500)</option>"
      "<option value=\"4\">Dan (S:1500 / D:1500)</option></select>";
  // Each entry completes the opening tag, quotes included, so it also checks which selects are
  // required: the first player of each team is, the second is not. The search text goes through
  // normalize_markup like the page, so both have the same spacing.
  for (const char* name :
       {"team1_player1\" id=\"team1_player1\" required", "team1_player2\" id=\"team1_player2\"",
        "team2_player1\" id=\"team2_player1\" required", "team2_player2\" id=\"team2_player2\""}) {
    auto at = body.find(normalize_markup(std::string("<select name=\"") + name + ">"));
    ASSERT_NE(at, std::string::npos) << name;
    auto list = body.substr(body.find('>', at) + 1);
    // The expected list ends with the closing select tag, so an extra option after Dan would fail
    // as well.
    EXPECT_EQ(list.substr(0, options.size()), options) << name;
  }
  EXPECT_TRUE(
      has(body, R"(<input type="radio" name="match_type" id="singles" value="singles" checked>)"));
  EXPECT_TRUE(has(
      body,
      R"(<input type="number" name="team1_score" id="team1_score" min="0" max="15" required value="11">)"));
  EXPECT_TRUE(has(
      body,
      R"(<input type="number" name="team2_score" id="team2_score" min="0" max="15" required value="0">)"));
  // The toggle script stands after the container.
  EXPECT_LT(body.rfind("</div>"), body.find("<script>"));
  EXPECT_TRUE(has(body, "el.classList.toggle('hidden', singles);"));
}

TEST_F(MatchesTest, FormWithAFailedPlayersQueryOffersOnlyThePlaceholder) {
  // The participants table refers to players, so it is dropped first.
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants; DROP TABLE players").ok());
  auto res = app::new_match_form({}, state_);
  EXPECT_EQ(res.status, 200);
  std::size_t options = 0;
  for (auto at = res.body.find("<option"); at != std::string::npos;
       at = res.body.find("<option", at + 1)) {
    ++options;
  }
  // One placeholder for each of the four selects. The page still answers 200 when the players
  // cannot be read.
  EXPECT_EQ(options, 4u);
  EXPECT_TRUE(has(res.body, "<option value=\"\">Select player...</option> "));
}

}  // namespace
