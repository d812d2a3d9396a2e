// The rating rules that every page and summary shares.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace store {

// A match is rated in the doubles columns only when its type is exactly
// "doubles"; any other type is rated as singles.
constexpr bool is_doubles(std::string_view match_type) { return match_type == "doubles"; }

// Team 1 wins only with the greater score: an equal score counts as a team-2
// win everywhere (rating step, badges, summaries).
constexpr int winning_team(std::int64_t team1_score, std::int64_t team2_score) {
  return team1_score > team2_score ? 1 : 2;
}

constexpr bool team_won(int team, std::int64_t team1_score, std::int64_t team2_score) {
  return team == winning_team(team1_score, team2_score);
}

// The side scored more than the other: the profile's own win rule, under
// which a match with equal scores is a win for neither side (its badge is L
// for both, and the profile's statements count it as neither win nor loss).
constexpr bool outscored(int team, std::int64_t team1_score, std::int64_t team2_score) {
  return team == 1 ? team1_score > team2_score : team == 2 && team2_score > team1_score;
}

// Every player of a side moves by this many points, up for the winners and
// down for the losers. The margin is taken in 64 bits so that no pair of
// 32-bit scores can overflow.
inline double rating_step(std::int64_t team1_score, std::int64_t team2_score) {
  auto margin = std::llabs(team1_score - team2_score);
  return (static_cast<double>(margin) / 11.0 * 0.5 + 1.0) * 32.0;
}

}  // namespace store
