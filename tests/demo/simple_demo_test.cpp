/*
 * Drives sessions and leaderboards through a string stream and checks the printed text and the
 * ratings left in the players. Helpers make players, run one session and cut its output into
 * lines. A session does not report its scores, so the rating tests recompute the result for each
 * possible score with the Glicko calculator and pass when one of them explains the ratings found.
 * Random draws come from a shared engine, which only the doubles test seeds; the other session
 * tests must hold for any draw.
 */
#include "simple_demo/simple_demo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "demo/random.h"
#include "glicko/calculator.h"
#include "glicko/score_weight.h"
#include "ranking_line.h"

namespace simple_demo {
namespace {

using glicko::GlickoRating;

// Compared with ==, so a format that a player has not played must still hold exactly these values.
const GlickoRating kNew = GlickoRating::new_player();

// Blank lines are kept as empty strings, but the newline that ends the text adds no extra entry.
// The line counts in the tests rely on both.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<demo::Player> new_players(std::size_t count) {
  std::vector<demo::Player> players;
  for (std::size_t i = 0; i < count; ++i) {
    players.push_back(demo::Player::new_random());
  }
  return players;
}

// The empty email and the skill of 1500 are fillers, as the leaderboard tests look at names and
// ratings only.
demo::Player rated(std::string name, GlickoRating singles, GlickoRating doubles) {
  return demo::Player{std::move(name), "", singles, doubles, 1500.0};
}

// Players are passed by reference, so callers can inspect the new ratings afterwards.
std::string session_output(std::vector<demo::Player>& players, std::uint64_t matches) {
  std::ostringstream out;
  run_session(players, 1, matches, out);
  return out.str();
}

// The lines between the start line and the completion line.
std::vector<std::string> progress_lines(const std::string& output) {
  std::vector<std::string> lines = lines_of(output);
  std::vector<std::string> progress;
  for (std::size_t i = 1; i < lines.size() && !lines[i].starts_with("✅"); ++i) {
    progress.push_back(lines[i]);
  }
  return progress;
}

TEST(RunSession, FiftyMatchesPrintProgressCompletionAndBothLeaderboards) {
  std::vector<demo::Player> players = new_players(20);
  const std::vector<std::string> lines = lines_of(session_output(players, 50));
  // Start line, two progress lines and completion line, then two blocks of a blank line, a heading
  // and five places: 4 + 2 * 7 = 18.
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0], "Starting session 1...");
  EXPECT_EQ(lines[1], "  20 matches completed...");
  EXPECT_EQ(lines[2], "  40 matches completed...");
  EXPECT_EQ(lines[3], "✅ Completed 50 matches");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "📊 Top 5 Singles:");
  EXPECT_EQ(lines[11], "");
  EXPECT_EQ(lines[12], "📊 Top 5 Doubles:");
  // The first places follow the headings at 5 and 12.
  for (const std::size_t first : {6u, 13u}) {
    for (std::size_t place = 0; place < 5; ++place) {
      const std::string& line = lines[first + place];
      EXPECT_EQ(testing_support::ranking_place(line), static_cast<int>(place + 1)) << line;
    }
  }
}

TEST(RunSession, PrintsSessionNumber) {
  std::vector<demo::Player> players = new_players(4);
  std::ostringstream out;
  // The largest 64-bit unsigned value, which would print as -1 if it passed through a signed type.
  run_session(players, 18446744073709551615u, 1, out);
  EXPECT_TRUE(out.str().starts_with("Starting session 18446744073709551615...\n"));
}

struct ProgressCase {
  std::uint64_t matches;
  std::vector<std::string> progress;
};

void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.matches << " matches"; }

class Progress : public testing::TestWithParam<ProgressCase> {};

// A progress line needs a multiple of 20 below the total. So 20 matches print none, 21 print one,
// and 40 still print only the line for 20. The completion line comes in every case, even for 0
// matches.
TEST_P(Progress, EveryTwentyButNeverAfterTheLastMatch) {
  std::vector<demo::Player> players = new_players(6);
  const std::string output = session_output(players, GetParam().matches);
  EXPECT_EQ(progress_lines(output), GetParam().progress);
  EXPECT_NE(output.find("✅ Completed " + std::to_string(GetParam().matches) + " matches\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    RunSession, Progress,
    testing::Values(ProgressCase{0, {}}, ProgressCase{19, {}}, ProgressCase{20, {}},
                    ProgressCase{21, {"  20 matches completed..."}},
                    ProgressCase{40, {"  20 matches completed..."}},
                    ProgressCase{41, {"  20 matches completed...", "  40 matches completed..."}},
                    ProgressCase{55, {"  20 matches completed...", "  40 matches completed..."}},
                    ProgressCase{61,
                                 {"  20 matches completed...", "  40 matches completed...",
                                  "  60 matches completed..."}}),
    [](const testing::TestParamInfo<ProgressCase>& info) {
      return std::to_string(info.param.matches) + "Matches";
    });

TEST(RunSession, OnlyPlayersWhoPlayedAFormatChangeInIt) {
  // Far more players than five matches can reach: some play, many do not.
  std::vector<demo::Player> players = new_players(60);
  session_output(players, 5);
  int untouched = 0;
  int played = 0;
  for (const demo::Player& player : players) {
    // Each player counts twice, once per format, giving 120 ratings in all.
    for (const GlickoRating& rating : {player.singles, player.doubles}) {
      if (rating == kNew) {
        ++untouched;
      } else {
        ++played;
        EXPECT_LT(rating.rd, 350.0) << player.name;
      }
    }
  }
  EXPECT_GE(played, 2);  // five matches rate two or four players each
  // Five doubles matches with no player repeated change 5 * 4 = 20 ratings; five singles between
  // the same two players change only 2.
  EXPECT_LE(played, 20);
  EXPECT_GT(untouched, 0);
}

// Every score a simulated match can end with, as (side 1, side 2).
std::vector<std::pair<std::int32_t, std::int32_t>> possible_scores() {
  // Both orders are listed, 18 pairs in all, because it matters which side won: the first side is
  // rated before the second.
  std::vector<std::pair<std::int32_t, std::int32_t>> scores;
  for (std::int32_t loser = 2; loser <= 10; ++loser) {
    scores.emplace_back(11, loser);
    scores.emplace_back(loser, 11);
  }
  return scores;
}

// The outcome is 1 for a win and 0 for a loss; a draw cannot occur, since exactly one side has 11.
double weighted(std::int32_t own, std::int32_t other) {
  return glicko::calculate_weighted_score(own, other, own > other ? 1.0 : 0.0);
}

// A rating period with a single result. Replayed ratings are compared with ==, so they must go
// through the same calculation as the session's, down to the last bit.
GlickoRating rate(const GlickoRating& player, const GlickoRating& opponent, double score) {
  const std::pair<GlickoRating, double> result[] = {{opponent, score}};
  return glicko::Glicko2Calculator{}.update_rating(player, result);
}

TEST(RunSession, SecondSinglesPlayerMeetsFirstPlayersNewRating) {
  std::vector<demo::Player> players = new_players(2);  // two players: always singles
  session_output(players, 1);
  const GlickoRating& x = players[0].singles;
  const GlickoRating& y = players[1].singles;
  bool explained = false;
  for (const auto& [score1, score2] : possible_scores()) {
    const double w = weighted(score1, score2);
    const GlickoRating first = rate(kNew, kNew, w);
    // The second player meets the first one's updated rating, not the rating from before the
    // match, and gets the complement of the first one's score.
    const GlickoRating second = rate(kNew, first, 1.0 - w);
    // Either player may have been drawn as the first side, so both assignments are tried.
    explained |= (x == first && y == second) || (y == first && x == second);
  }
  EXPECT_TRUE(explained) << x.rating << " / " << y.rating;
  EXPECT_EQ(players[0].doubles, kNew);
  EXPECT_EQ(players[1].doubles, kNew);
}

TEST(RunSession, DoublesRatesSecondSideAgainstFirstSidesNewMean) {
  // Four new players: a doubles match leaves two pairs of equal ratings. Replay seeds
  // until the coin gives doubles.
  for (std::uint64_t seed = 1;; ++seed) {
    ASSERT_LT(seed, 100u) << "no doubles match drawn";
    // Seeding comes before the players are made, so that a seed stands for the whole run: players,
    // format and score.
    demo::random_engine().seed(seed);
    std::vector<demo::Player> players = new_players(4);
    session_output(players, 1);
    // One player is enough to tell: with only four players a doubles match rates them all, so an
    // unchanged doubles rating means singles was drawn.
    if (players[0].doubles == kNew) {
      continue;
    }
    bool explained = false;
    for (const auto& [score1, score2] : possible_scores()) {
      const GlickoRating team1 = rate(kNew, kNew, weighted(score1, score2));
      // The first side's members start equal and get equal updates, so their mean is simply
      // team1's rating and RD. The volatility of the averaged opponent is the fixed 0.06. Unlike
      // in singles, the second side's score is weighted from its own point of view, not taken as 1
      // - w.
      const GlickoRating team2 =
          rate(kNew, {team1.rating, team1.rd, 0.06}, weighted(score2, score1));
      int as_team1 = 0;
      int as_team2 = 0;
      for (const demo::Player& player : players) {
        as_team1 += player.doubles == team1;
        as_team2 += player.doubles == team2;
        EXPECT_EQ(player.singles, kNew);
      }
      // Both counts must be exactly two for the same score; a mix of different scores explains
      // nothing.
      explained |= as_team1 == 2 && as_team2 == 2;
    }
    EXPECT_TRUE(explained);
    return;
  }
}

// How many of 30 requested matches a group of this size completes.
struct SmallSession {
  std::size_t players;
  std::uint64_t completed;
};

void PrintTo(const SmallSession& c, std::ostream* out) { *out << c.players << " players"; }

class FewPlayers : public testing::TestWithParam<SmallSession> {};

TEST_P(FewPlayers, PlaysWhatItCanAndListsEveryone) {
  std::vector<demo::Player> players = new_players(GetParam().players);
  const std::vector<std::string> lines = lines_of(session_output(players, 30));
  // Counted from the end: after the completion line come two blocks of a blank line, a heading and
  // one line per player. Three players give 13 lines, so its index is 13 - 1 - 6 - 4 = 2.
  EXPECT_EQ(lines[lines.size() - 1 - GetParam().players * 2 - 4],
            "✅ Completed " + std::to_string(GetParam().completed) + " matches");
  // A session that completes 30 matches prints one progress line, for 20; one that completes none
  // prints no progress at all.
  EXPECT_EQ(lines.size(),
            1 + (GetParam().completed > 20 ? 1 : 0) + 1 + 2 * (2 + GetParam().players));
  for (const demo::Player& player : players) {
    EXPECT_EQ(player.doubles, kNew) << "doubles need four players";
  }
}

// Nobody can play with fewer than two players, so the session ends with 0 matches; two or three
// players play all 30 as singles.
INSTANTIATE_TEST_SUITE_P(RunSession, FewPlayers,
                         testing::Values(SmallSession{0, 0}, SmallSession{1, 0},
                                         SmallSession{2, 30}, SmallSession{3, 30}),
                         [](const testing::TestParamInfo<SmallSession>& info) {
                           return std::to_string(info.param.players) + "Players";
                         });

TEST(PrintLeaderboard, TopFiveOfEachFormatInStableRatingOrder) {
  // Seven players, so each list has to leave two out. The values 1701.25 and 60.75 are exact in
  // binary and lie halfway between two decimals; they print as 1701.2 and 60.8, rounded to the
  // even digit.
  const std::vector<demo::Player> players{
      rated("Ann Lee", {1500.0, 350.0, 0.06}, {1612.44, 80.04, 0.06}),
      rated("Bob Ray", {1612.44, 80.04, 0.06}, {1400.0, 90.0, 0.06}),
      rated("Cid Fox", {1500.0, 300.0, 0.06}, {1700.0, 75.0, 0.06}),
      rated("Dee Orr", {1701.25, 60.75, 0.06}, {1400.0, 95.0, 0.06}),
      rated("Eve Kim", {1300.0, 200.0, 0.06}, {1400.0, 99.0, 0.06}),
      rated("Fay Day", {1500.0, 250.0, 0.06}, {1200.0, 350.0, 0.06}),
      rated("Gus Ng", {std::numeric_limits<double>::quiet_NaN(), 1.0, 0.06}, {1100.0, 50.0, 0.06}),
  };
  const std::vector<demo::Player> before = players;
  std::ostringstream out;
  print_leaderboard(players, out);
  // Ties keep list order whatever the RD: it falls from 350 to 250 among the singles at 1500 and
  // rises from 90 to 99 among the doubles at 1400, so sorting by RD in either direction would
  // break one of the lists.
  EXPECT_EQ(out.str(),
            "\n"
            "📊 Top 5 Singles:\n"
            "  1. Dee Orr - 1701.2 (RD: 60.8)\n"
            "  2. Bob Ray - 1612.4 (RD: 80.0)\n"
            "  3. Ann Lee - 1500.0 (RD: 350.0)\n"
            "  4. Cid Fox - 1500.0 (RD: 300.0)\n"
            "  5. Fay Day - 1500.0 (RD: 250.0)\n"
            "\n"
            "📊 Top 5 Doubles:\n"
            "  1. Cid Fox - 1700.0 (RD: 75.0)\n"
            "  2. Ann Lee - 1612.4 (RD: 80.0)\n"
            "  3. Bob Ray - 1400.0 (RD: 90.0)\n"
            "  4. Dee Orr - 1400.0 (RD: 95.0)\n"
            "  5. Eve Kim - 1400.0 (RD: 99.0)\n");
  for (std::size_t i = 0; i < players.size(); ++i) {
    EXPECT_EQ(players[i].name, before[i].name);
  }
}

TEST(PrintLeaderboard, EqualRatingsKeepListOrderInALongList) {
  // Everyone still new, as before a first match: the lists show the first five as listed.
  std::vector<demo::Player> players;
  // libstdc++'s std::sort handles up to 16 elements by insertion alone, which can keep ties in
  // order by luck. With 24 players an unstable sort has a chance to show.
  for (char letter = 'A'; letter < 'A' + 24; ++letter) {
    players.push_back(rated(std::string("Player ") + letter, kNew, kNew));
  }
  std::ostringstream out;
  print_leaderboard(players, out);
  const std::vector<std::string> lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 14u);
  // Without session lines before them, the first places are at 2 and 9, each after a blank line
  // and a heading.
  for (const std::size_t first : {2u, 9u}) {
    for (std::size_t place = 0; place < 5; ++place) {
      EXPECT_EQ(lines[first + place], "  " + std::to_string(place + 1) + ". Player " +
                                          static_cast<char>('A' + place) + " - 1500.0 (RD: 350.0)");
    }
  }
}

// NaN compares false with every number, so a plain greater-than gives it no consistent place and
// breaks the ordering that the standard sorts require. Gus is listed first, so keeping list order
// would not pass either.
TEST(PrintLeaderboard, NotANumberRanksLast) {
  const std::vector<demo::Player> players{
      rated("Gus Ng", {std::numeric_limits<double>::quiet_NaN(), 1.0, 0.06}, kNew),
      rated("Hal Yu", {1200.0, 100.0, 0.06}, kNew),
  };
  std::ostringstream out;
  print_leaderboard(players, out);
  const std::vector<std::string> lines = lines_of(out.str());
  EXPECT_EQ(lines[2], "  1. Hal Yu - 1200.0 (RD: 100.0)");
  EXPECT_EQ(lines[3], "  2. Gus Ng - nan (RD: 1.0)");
}

}  // namespace
}  // namespace simple_demo
