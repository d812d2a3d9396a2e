#include "glicko/score_weight.h"

#include <cmath>
#include <cstdlib>

namespace glicko {

double calculate_weighted_score(std::int32_t team_score, std::int32_t opponent_score,
                                double outcome) {
  // Widened so that no pair of 32-bit scores can overflow the difference.
  const std::int64_t difference = std::int64_t{team_score} - std::int64_t{opponent_score};
  const double margin = static_cast<double>(std::llabs(difference));
  const double bonus = std::tanh(margin / 11.0 * 0.3);
  return outcome + (outcome - 0.5) * bonus;
}

}  // namespace glicko
