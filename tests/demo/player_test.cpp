/*
 * Checks randomly made players, the name lists they draw on and the scores of simulated matches.
 * The player test takes 500 draws and derives the expected email from the name. The match test
 * runs once per matchup, plays 20000 matches from a fixed seed, and compares the win share and the
 * spread of losing scores with their expected values.
 */
#include "demo/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "demo/names.h"
#include "demo/random.h"

namespace demo {
namespace {

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(NewRandom, PlayerInvariants) {
  for (int i = 0; i < 500; ++i) {
    const Player player = Player::new_random();
    SCOPED_TRACE(player.name);

    const std::size_t space = player.name.find(' ');
    // This has to stop the test: npos + 1 wraps to 0, so the last name below would become the
    // whole string.
    ASSERT_NE(space, std::string::npos);
    EXPECT_TRUE(listed(first_names(), std::string_view(player.name).substr(0, space)));
    EXPECT_TRUE(listed(last_names(), std::string_view(player.name).substr(space + 1)));

    std::string expected_email;
    for (const char c : player.name) {
      expected_email += c == ' ' ? '.' : static_cast<char>(std::tolower(c));
    }
    expected_email += "@example.com";
    EXPECT_EQ(player.email, expected_email);

    EXPECT_EQ(player.singles, glicko::GlickoRating::new_player());
    EXPECT_EQ(player.doubles, glicko::GlickoRating::new_player());
    EXPECT_GE(player.skill, 1200.0);
    EXPECT_LT(player.skill, 1800.0);
  }
}

TEST(Names, ListsHoldDistinctSingleWords) {
  for (const auto names : {first_names(), last_names()}) {
    EXPECT_GE(names.size(), 30u);
    std::vector<std::string_view> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    // Sorting puts equal names side by side, so finding no equal neighbours means the list has no
    // duplicates.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (const std::string_view name : names) {
      EXPECT_FALSE(name.empty());
      EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) {
        // isalpha is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        return std::isalpha(static_cast<unsigned char>(c));
      })) << name;
    }
  }
}

struct Matchup {
  const char* name;
  std::vector<double> team1;
  std::vector<double> team2;
  double team1_win_probability;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Matchup's namespace.
void PrintTo(const Matchup& m, std::ostream* out) { *out << m.name; }

class SimulateMatch : public testing::TestWithParam<Matchup> {};

// Seeded so that the statistical bounds below cannot flake from one run to the next.
TEST_P(SimulateMatch, ScoresAndWinRate) {
  const Matchup& m = GetParam();
  // The engine is shared, so each matchup reseeds it and does not depend on which cases ran
  // before.
  random_engine().seed(20240601);
  constexpr int kMatches = 20000;
  int team1_wins = 0;
  std::array<int, 11> loser_scores{};
  for (int i = 0; i < kMatches; ++i) {
    const auto [score1, score2] = simulate_match(m.team1, m.team2);
    // Exactly one side must have 11, so both 11-11 and 10-8 fail. With the bounds below, this also
    // keeps the loser's score a valid index into the 11 counters.
    ASSERT_TRUE((score1 == 11) != (score2 == 11)) << score1 << "-" << score2;
    const int loser = std::min(score1, score2);
    ASSERT_GE(loser, 2);
    ASSERT_LE(loser, 10);
    ++loser_scores[loser];
    team1_wins += score1 == 11;
  }
  // At a win chance of 0.5 the standard deviation over 20000 matches is about 0.0035, so 0.015
  // allows more than four of them.
  EXPECT_NEAR(static_cast<double>(team1_wins) / kMatches, m.team1_win_probability, 0.015);
  for (int score = 2; score <= 10; ++score) {
    // The nine losing scores 2 to 10 are expected equally often: about 2222 times each, give or
    // take 333.
    EXPECT_NEAR(loser_scores[score], kMatches / 9.0, kMatches / 9.0 * 0.15) << score;
  }
}

// The expected share is 1 / (1 + 10^(-gap / 400)), so a gap of 400 gives 1 / 1.1 = 10/11. Doubles
// use the mean of each side: 1900 and 1500 against 1200 and 1400 is 1700 against 1300, again a gap
// of 400.
INSTANTIATE_TEST_SUITE_P(
    Demo, SimulateMatch,
    testing::Values(Matchup{"EqualSingles", {1500.0}, {1500.0}, 0.5},
                    Matchup{"StrongerBy400", {1700.0}, {1300.0}, 10.0 / 11.0},
                    Matchup{"WeakerBy400", {1300.0}, {1700.0}, 1.0 / 11.0},
                    Matchup{"DoublesUsesMeanSkill", {1800.0, 1200.0}, {1500.0, 1500.0}, 0.5},
                    Matchup{
                        "DoublesStrongerBy400", {1900.0, 1500.0}, {1200.0, 1400.0}, 10.0 / 11.0}),
    [](const testing::TestParamInfo<Matchup>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace demo
