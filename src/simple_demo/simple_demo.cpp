/*
 * Simulates matches between randomly chosen players and ranks them by the ratings that result. For
 * each match run_session() picks a format, the play function gets a score from the players'
 * skills, weights it by margin and writes new ratings into the caller's list, so the next match
 * starts from them. Within a match the second side is rated against the first side's new ratings,
 * so the order of updates affects the numbers. Singles and doubles ratings are kept apart.
 */
#include "simple_demo/simple_demo.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string_view>
#include <utility>

#include "demo/random.h"
#include "glicko/calculator.h"
#include "glicko/score_weight.h"

namespace simple_demo {
namespace {

constexpr std::uint64_t kProgressEvery = 20;
constexpr std::size_t kLeaderboardSize = 5;
constexpr std::size_t kSinglesPlayers = 2;
constexpr std::size_t kDoublesPlayers = 4;
// Fixed because a pair has no volatility of its own; Glicko-2 uses only an opponent's rating and
// deviation.
constexpr double kCompositeVolatility = 0.06;

using glicko::GlickoRating;

GlickoRating rate(const glicko::Glicko2Calculator& calculator, const GlickoRating& player,
                  const GlickoRating& opponent, double score) {
  // The calculator takes a list of results; here each match is a list of one.
  const std::pair<GlickoRating, double> result[] = {{opponent, score}};
  return calculator.update_rating(player, result);
}

double plain_outcome(bool won) { return won ? 1.0 : 0.0; }

std::size_t random_index(std::size_t size, std::mt19937_64& rng) {
  // Both bounds are inclusive, hence size - 1. The size must be at least 1, since 0 would wrap to
  // the largest value.
  return std::uniform_int_distribution<std::size_t>(0, size - 1)(rng);
}

void play_singles(std::vector<demo::Player>& players, const glicko::Glicko2Calculator& calculator,
                  std::mt19937_64& rng) {
  const std::size_t a_index = random_index(players.size(), rng);
  std::size_t b_index = random_index(players.size(), rng);
  // Redraws until the two differ, which leaves every other player equally likely. With a single
  // player this would never end; run_session() plays nothing below two.
  while (b_index == a_index) {
    b_index = random_index(players.size(), rng);
  }
  demo::Player& a = players[a_index];
  demo::Player& b = players[b_index];

  const std::array a_skill{a.skill};
  const std::array b_skill{b.skill};
  const auto [a_score, b_score] = demo::simulate_match(a_skill, b_skill);
  const double a_weighted =
      glicko::calculate_weighted_score(a_score, b_score, plain_outcome(a_score > b_score));

  // b meets a as rated after this match, not as before it.
  a.singles = rate(calculator, a.singles, b.singles, a_weighted);
  // The two shares add up to 1: if a earned 0.8, b is rated with 0.2.
  b.singles = rate(calculator, b.singles, a.singles, 1.0 - a_weighted);
}

// Stands in for a pair as one opponent: ratings 1500 and 1600 with deviations 200 and 100 become
// 1550 with 150.
GlickoRating composite(const demo::Player& first, const demo::Player& second) {
  return {(first.doubles.rating + second.doubles.rating) / 2.0,
          (first.doubles.rd + second.doubles.rd) / 2.0, kCompositeVolatility};
}

void play_doubles(std::vector<demo::Player>& players, const glicko::Glicko2Calculator& calculator,
                  std::mt19937_64& rng) {
  // Fisher–Yates from the last position down; only the first four places are used.
  std::vector<std::size_t> order(players.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The start index needs a non-empty list, and the places read below need four players, which
  // run_session() checks first.
  for (std::size_t i = order.size() - 1; i > 0; --i) {
    // i + 1 lets a position keep its own entry; without that some orders could never come up.
    std::swap(order[i], order[random_index(i + 1, rng)]);
  }
  // The order holds each index once, so these are four different players and no update touches
  // another's rating.
  demo::Player& team1_first = players[order[0]];
  demo::Player& team1_second = players[order[1]];
  demo::Player& team2_first = players[order[2]];
  demo::Player& team2_second = players[order[3]];

  const std::array team1_skills{team1_first.skill, team1_second.skill};
  const std::array team2_skills{team2_first.skill, team2_second.skill};
  const auto [team1_score, team2_score] = demo::simulate_match(team1_skills, team2_skills);
  const bool team1_won = team1_score > team2_score;
  const double team1_weighted =
      glicko::calculate_weighted_score(team1_score, team2_score, plain_outcome(team1_won));
  // Computed from team 2's own view with the scores swapped, where singles takes the complement
  // instead.
  const double team2_weighted =
      glicko::calculate_weighted_score(team2_score, team1_score, plain_outcome(!team1_won));

  // A copy made once, so both players of team 1 meet the same opponent. Each player's own rating
  // is updated, not the pair's average.
  const GlickoRating team2_side = composite(team2_first, team2_second);
  team1_first.doubles = rate(calculator, team1_first.doubles, team2_side, team1_weighted);
  team1_second.doubles = rate(calculator, team1_second.doubles, team2_side, team1_weighted);

  // Team 2 meets team 1 as rated after this match.
  const GlickoRating team1_side = composite(team1_first, team1_second);
  team2_first.doubles = rate(calculator, team2_first.doubles, team1_side, team2_weighted);
  team2_second.doubles = rate(calculator, team2_second.doubles, team1_side, team2_weighted);
}

// NaN sorts below every number so that the order stays a strict weak ordering.
double ranking_key(double rating) {
  return std::isnan(rating) ? -std::numeric_limits<double>::infinity() : rating;
}

// The member pointer selects which rating is both sorted by and printed, so one function serves
// both formats.
void print_top(const std::vector<demo::Player>& players, std::string_view title,
               GlickoRating demo::Player::*format, std::ostream& out) {
  // Sorts a copy, which leaves the caller's order alone.
  std::vector<demo::Player> ranked = players;
  std::stable_sort(ranked.begin(), ranked.end(), [format](const auto& left, const auto& right) {
    return ranking_key((left.*format).rating) > ranking_key((right.*format).rating);
  });
  out << '\n' << title << '\n';
  const std::size_t shown = std::min(ranked.size(), kLeaderboardSize);
  for (std::size_t i = 0; i < shown; ++i) {
    const GlickoRating& rating = ranked[i].*format;
    out << fmt::format("  {}. {} - {:.1f} (RD: {:.1f})\n", i + 1, ranked[i].name, rating.rating,
                       rating.rd);
  }
}

}  // namespace

void run_session(std::vector<demo::Player>& players, std::uint64_t session_number,
                 std::uint64_t match_count, std::ostream& out) {
  const glicko::Glicko2Calculator calculator;
  // Must stay a reference: a copy would leave the shared engine where it was, and the next session
  // would start from the same draws.
  std::mt19937_64& rng = demo::random_engine();
  const bool can_play_doubles = players.size() >= kDoublesPlayers;
  const std::uint64_t played = players.size() >= kSinglesPlayers ? match_count : 0;

  out << fmt::format("Starting session {}...\n", session_number);
  for (std::uint64_t i = 0; i < played; ++i) {
    // At this point i matches are finished. A session of 50 reports at 20 and 40; one of exactly
    // 40 reports only at 20, as the completion line covers the end.
    if (i != 0 && i % kProgressEvery == 0) {
      out << fmt::format("  {} matches completed...\n", i);
    }
    // With too few players for doubles the coin is not tossed, so no random number is used up.
    const bool singles = !can_play_doubles || std::uniform_int_distribution<int>(0, 1)(rng) == 0;
    if (singles) {
      play_singles(players, calculator, rng);
    } else {
      play_doubles(players, calculator, rng);
    }
  }
  out << fmt::format("✅ Completed {} matches\n", played);
  print_leaderboard(players, out);
}

void print_leaderboard(const std::vector<demo::Player>& players, std::ostream& out) {
  print_top(players, "📊 Top 5 Singles:", &demo::Player::singles, out);
  print_top(players, "📊 Top 5 Doubles:", &demo::Player::doubles, out);
}

}  // namespace simple_demo
