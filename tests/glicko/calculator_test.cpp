/*
 * Runs Glicko2Calculator::update_rating on fixed players and results and checks the new rating, rd
 * and volatility. The parameterized suite compares worked examples as printed text, because they
 * are quoted rounded. The separate tests pin what must hold beyond the examples: symmetry of win
 * and loss, scores outside 0 to 1, an opponent's volatility having no effect, and an empty result
 * list. Each result pairs the opponent's rating with the score the player got against them. The
 * last two tests fix the calculator's default parameters and the starting values that kNew relies
 * on.
 */
#include "glicko/calculator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "glicko/rating.h"

namespace glicko {
namespace {

using Result = std::pair<GlickoRating, double>;

// The worked values are quoted rounded; compare the way they are printed.
std::string rounded(double value, int decimals) {
  // The buffer has ample room for ratings of a few digits. snprintf cuts off anything longer and
  // still ends the text with a zero byte, so a wild value fails the comparison instead of running
  // past the array.
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// One worked example. The expected rating and rd are text so that trailing digits count: at one
// decimal 1662.3 matches any value that prints that way, such as 1662.34.
struct RatedCase {
  const char* name;
  GlickoRating player;
  std::vector<Result> results;
  int decimals;  // of the rating and rd as quoted
  const char* rating;
  const char* rd;
  double volatility;  // quoted to four or five decimals
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RatedCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const RatedCase& c, std::ostream* out) { *out << c.name; }

class WorkedValues : public testing::TestWithParam<RatedCase> {};

TEST_P(WorkedValues, MatchRoundedExpectation) {
  const RatedCase& c = GetParam();
  const GlickoRating updated = Glicko2Calculator{}.update_rating(c.player, c.results);
  EXPECT_EQ(rounded(updated.rating, c.decimals), c.rating);
  EXPECT_EQ(rounded(updated.rd, c.decimals), c.rd);
  // Volatility barely moves in these examples, so it gets a numeric tolerance of one unit in the
  // fifth decimal, which fits values quoted to four or to five places.
  EXPECT_NEAR(updated.volatility, c.volatility, 0.00001);
}

const GlickoRating kNew = GlickoRating::new_player();
const GlickoRating kSettled{1500.0, 200.0, 0.06};

// The last argument turns each case's name into part of the test name, so names must be unique and
// hold only letters, digits and underscores. The first two cases mirror each other: 1662.3 and
// 1337.7 both lie 162.3 from 1500.
INSTANTIATE_TEST_SUITE_P(
    UpdateRating, WorkedValues,
    testing::Values(RatedCase{"NewBeatsNew", kNew, {{kNew, 1.0}}, 1, "1662.3", "290.3", 0.0600},
                    RatedCase{"NewLosesToNew", kNew, {{kNew, 0.0}}, 1, "1337.7", "290.3", 0.0600},
                    RatedCase{"NewBeatsNewElevenFive",
                              kNew,
                              {{kNew, 1.0810956417872526}},
                              1,
                              "1688.6",
                              "290.3",
                              0.0600},
                    RatedCase{"SettledBeatsWeakerSureOpponent",
                              kSettled,
                              {{{1400.0, 30.0, 0.06}, 1.0}},
                              1,
                              "1563.6",
                              "175.4",
                              0.0600},
                    RatedCase{"SettledLosesToStrongerOpponent",
                              kSettled,
                              {{{1550.0, 100.0, 0.06}, 0.0}},
                              1,
                              "1426.7",
                              "175.9",
                              0.0600},
                    RatedCase{"SeveralResultsSumOverAllOpponents",
                              kSettled,
                              {{{1400.0, 30.0, 0.06}, 1.0},
                               {{1550.0, 100.0, 0.06}, 0.0},
                               {{1700.0, 300.0, 0.06}, 0.0}},
                              2,
                              "1464.05",
                              "151.52",
                              0.05999}),
    [](const testing::TestParamInfo<RatedCase>& info) { return std::string(info.param.name); });

TEST(UpdateRating, DrawBetweenEqualsKeepsRatingExactly) {
  const std::vector<Result> results{{kNew, 0.5}};
  const GlickoRating updated = Glicko2Calculator{}.update_rating(kNew, results);
  // Equal ratings give an expected score of exactly 0.5, so a draw adds a zero change and the
  // rating can be compared without tolerance. The rd still falls from 350 to 290.3, since any
  // played game adds information.
  EXPECT_EQ(updated.rating, 1500.0);
  EXPECT_EQ(rounded(updated.rd, 1), "290.3");
}

TEST(UpdateRating, WinAndLossBetweenEqualsAreMirrorImages) {
  const Glicko2Calculator calculator;
  const std::vector<Result> win{{kNew, 1.0}};
  const std::vector<Result> loss{{kNew, 0.0}};
  const GlickoRating winner = calculator.update_rating(kNew, win);
  const GlickoRating loser = calculator.update_rating(kNew, loss);
  // The two differences are rounded separately, so they may disagree in the last bits. Rd and
  // volatility depend on the size of the surprise and not on its sign, hence the exact comparisons
  // below.
  EXPECT_DOUBLE_EQ(winner.rating - 1500.0, 1500.0 - loser.rating);
  EXPECT_EQ(winner.rd, loser.rd);
  EXPECT_EQ(winner.volatility, loser.volatility);
}

TEST(UpdateRating, IgnoresOpponentVolatility) {
  const Glicko2Calculator calculator;
  // The last two scores are the margin weights of an 11-0 win and loss, so the check also covers
  // scores outside the range 0 to 1.
  for (const double score : {0.0, 1.0, 1.1456563062257954, -0.14565630622579545}) {
    const std::vector<Result> calm{{{1550.0, 100.0, 0.06}, score}};
    const std::vector<Result> erratic{{{1550.0, 100.0, 1.5}, score}};
    EXPECT_EQ(calculator.update_rating(kSettled, calm), calculator.update_rating(kSettled, erratic))
        << "score " << score;
  }
}

TEST(UpdateRating, WeightedOutcomesBeyondAFullWinMoveFurther) {
  const Glicko2Calculator calculator;
  const std::vector<Result> win{{kNew, 1.0}};
  const std::vector<Result> big_win{{kNew, 1.1456563062257954}};
  const std::vector<Result> loss{{kNew, 0.0}};
  const std::vector<Result> big_loss{{kNew, -0.14565630622579545}};
  EXPECT_GT(calculator.update_rating(kNew, big_win).rating,
            calculator.update_rating(kNew, win).rating);
  EXPECT_LT(calculator.update_rating(kNew, big_loss).rating,
            calculator.update_rating(kNew, loss).rating);
}

TEST(UpdateRating, NoResultsLeavesPlayerUnchanged) {
  const GlickoRating player{1612.5, 87.25, 0.0593};
  // With no games the rating comes back bit for bit. In particular the rd does not grow for a
  // period without play, as it would in the published Glicko-2 procedure.
  EXPECT_EQ(Glicko2Calculator{}.update_rating(player, {}), player);
}

TEST(Glicko2Calculator, DefaultsAreStandardParameters) {
  const Glicko2Calculator calculator;
  EXPECT_EQ(calculator.tau, 0.5);
  EXPECT_EQ(calculator.epsilon, 0.0001);
}

TEST(GlickoRating, NewPlayer) {
  EXPECT_EQ(GlickoRating::new_player(), (GlickoRating{1500.0, 350.0, 0.06}));
}

}  // namespace
}  // namespace glicko
