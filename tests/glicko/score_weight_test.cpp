/*
 * Checks how calculate_weighted_score turns a match score and an outcome into the score that a
 * rating update takes. The first argument is the player's own score, the second the opponent's,
 * and the outcome is 1.0 for a win or 0.0 for a loss. A win is raised above 1 and a loss lowered
 * below 0 by the same amount, which grows with the margin. The tests fix this by a table of
 * margins, by exact values, and at the limits of the integer type.
 */
#include "glicko/score_weight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>

namespace glicko {
namespace {

struct MarginCase {
  std::int32_t loser_score;  // against 11
  double win;                // rounded to four decimals
};

void PrintTo(const MarginCase& c, std::ostream* out) { *out << "11-" << c.loser_score; }

class ByMargin : public testing::TestWithParam<MarginCase> {};

TEST_P(ByMargin, WinAndLossWeights) {
  const MarginCase& c = GetParam();
  const double win = calculate_weighted_score(11, c.loser_score, 1.0);
  // The same match seen from the other side: the scores swap places and the outcome flips.
  const double loss = calculate_weighted_score(c.loser_score, 11, 0.0);
  // Half a unit of the fourth decimal is the most that rounding the table's values can hide.
  EXPECT_NEAR(win, c.win, 0.00005);
  EXPECT_NEAR(loss, 1.0 - c.win, 0.00005);
  // The bonus and the penalty cancel, so one match hands out a total of 1 in all. For 11-5 that is
  // 1.0811 and -0.0811.
  EXPECT_DOUBLE_EQ(win + loss, 1.0);
}

INSTANTIATE_TEST_SUITE_P(CalculateWeightedScore, ByMargin,
                         testing::Values(MarginCase{11, 1.0000}, MarginCase{10, 1.0136},
                                         MarginCase{9, 1.0272}, MarginCase{8, 1.0408},
                                         MarginCase{7, 1.0543}, MarginCase{6, 1.0678},
                                         MarginCase{5, 1.0811}, MarginCase{4, 1.0943},
                                         MarginCase{3, 1.1074}, MarginCase{2, 1.1203},
                                         MarginCase{1, 1.1331}, MarginCase{0, 1.1457}));

TEST(CalculateWeightedScore, ExactValues) {
  EXPECT_DOUBLE_EQ(calculate_weighted_score(11, 5, 1.0), 1.0810956417872526);
  EXPECT_DOUBLE_EQ(calculate_weighted_score(11, 0, 1.0), 1.1456563062257954);
  EXPECT_DOUBLE_EQ(calculate_weighted_score(11, 9, 1.0), 1.0272457120897398);
  EXPECT_DOUBLE_EQ(calculate_weighted_score(0, 11, 0.0), -0.14565630622579545);
  EXPECT_DOUBLE_EQ(calculate_weighted_score(9, 11, 0.0), -0.027245712089739797);
}

TEST(CalculateWeightedScore, EqualScoresGiveOutcomeExactly) {
  EXPECT_EQ(calculate_weighted_score(11, 11, 1.0), 1.0);
  EXPECT_EQ(calculate_weighted_score(7, 7, 0.0), 0.0);
}

TEST(CalculateWeightedScore, DependsOnMarginOnly) {
  // Both matches have a margin of 6, so the results must agree to the last bit.
  EXPECT_EQ(calculate_weighted_score(21, 15, 1.0), calculate_weighted_score(11, 5, 1.0));
  EXPECT_EQ(calculate_weighted_score(15, 21, 0.0), calculate_weighted_score(5, 11, 0.0));
  // The side is told by the outcome, not by which score is larger.
  EXPECT_EQ(calculate_weighted_score(5, 11, 1.0), calculate_weighted_score(11, 5, 1.0));
}

TEST(CalculateWeightedScore, ExtremeScoresDoNotOverflow) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // This margin is 2^32 - 1, which does not fit in 32 bits, so the subtraction has to happen in a
  // wider type. The bonus levels off at 0.5, which makes 1.5 the top weight for a win.
  const double win = calculate_weighted_score(kMax, kMin, 1.0);
  EXPECT_DOUBLE_EQ(win, 1.5);
  EXPECT_EQ(calculate_weighted_score(kMin, kMax, 1.0), win);
}

}  // namespace
}  // namespace glicko
