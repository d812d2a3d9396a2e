#pragma once

#include <span>
#include <utility>

#include "glicko/rating.h"

namespace glicko {

// The Glicko-2 update of one rating period. Immutable once built; one instance may serve
// any number of updates from any thread.
struct Glicko2Calculator {
  // Default construction gives the standard τ 0.5 and ε 0.0001 (`new` is a C++ keyword).
  double tau = 0.5;         // limits how fast the volatility changes
  double epsilon = 0.0001;  // convergence tolerance of the volatility search

  // Returns `player` rated after the games in `results`, each an opponent and the
  // player's score against it (1 a win, 0 a loss; other values are used unclamped).
  // Only the opponents' rating and rd are read. An empty `results` returns `player`
  // unchanged: a period without games moves nothing. Inputs are not validated; callers
  // pass finite values with a positive rd and volatility.
  GlickoRating update_rating(const GlickoRating& player,
                             std::span<const std::pair<GlickoRating, double>> results) const;
};

}  // namespace glicko
