#pragma once

namespace glicko {

// The quantities of one rating period that the volatility search depends on, on the
// internal Glicko-2 scale.
struct VolatilityInputs {
  double sigma;          // the player's current volatility σ
  double phi_squared;    // φ², the player's squared deviation
  double variance;       // v, the estimated variance of the rating from the games
  double delta_squared;  // Δ², the squared estimated improvement
};

// Returns the new volatility σ′ by bisection on the root of the Glicko-2 function f,
// stopping once the bracket is no wider than `epsilon` or after 50 halvings, and taking
// the bracket's midpoint. When the initial bracket shows no sign change, σ comes back
// unchanged. Pure; safe from any thread.
double new_volatility(const VolatilityInputs& in, double tau, double epsilon);

}  // namespace glicko
