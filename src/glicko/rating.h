#pragma once

namespace glicko {

// One player's Glicko-2 state in one format, in rating points (rating, rd) and the
// dimensionless volatility σ. A plain value: copy it freely.
struct GlickoRating {
  double rating;
  double rd;
  double volatility;

  // The state of a player who has not played yet: (1500, 350, 0.06).
  static GlickoRating new_player();

  friend bool operator==(const GlickoRating&, const GlickoRating&) = default;
};

inline GlickoRating GlickoRating::new_player() { return {1500.0, 350.0, 0.06}; }

}  // namespace glicko
