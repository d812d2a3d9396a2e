/*
 * Turns one player's results into a new rating in a single step: each game adds to two sums,
 * new_volatility() works from them, and the deviation and then the rating follow before scaling
 * back.
 */
#include "glicko/calculator.h"

#include <cmath>

#include "glicko/volatility.h"

namespace glicko {
namespace {

constexpr double kScale = 173.7178;
constexpr double kCentre = 1500.0;
constexpr double kPiSquared = 9.869604401089358;

// Discounts a game by the opponent's uncertainty: 1 at phi 0, about 0.67 for an rd of 350.
double g(double phi) { return 1.0 / std::sqrt(1.0 + 3.0 * phi * phi / kPiSquared); }

}  // namespace

GlickoRating Glicko2Calculator::update_rating(
    const GlickoRating& player, std::span<const std::pair<GlickoRating, double>> results) const {
  if (results.empty()) {
    return player;
  }

  const double mu = (player.rating - kCentre) / kScale;
  const double phi = player.rd / kScale;

  double information = 0.0;  // Σ g²·E·(1 − E)
  double improvement = 0.0;  // D = Σ g·(s − E)
  // Each game is judged against the mu from before the period, so results do not build on one
  // another.
  for (const auto& [opponent, score] : results) {
    const double mu_j = (opponent.rating - kCentre) / kScale;
    const double g_j = g(opponent.rd / kScale);
    const double expected = 1.0 / (1.0 + std::exp(-g_j * (mu - mu_j)));
    information += g_j * g_j * expected * (1.0 - expected);
    improvement += g_j * (score - expected);
  }
  const double v = 1.0 / information;
  const double delta = v * improvement;

  const double phi_squared = phi * phi;
  const double sigma_prime =
      new_volatility({player.volatility, phi_squared, v, delta * delta}, tau, epsilon);

  const double phi_star_squared = phi_squared + sigma_prime * sigma_prime;
  const double phi_prime = 1.0 / std::sqrt(1.0 / phi_star_squared + 1.0 / v);
  // Uses the new phi_prime, so the deviation has to come first.
  const double mu_prime = mu + phi_prime * phi_prime * improvement;

  return {kScale * mu_prime + kCentre, kScale * phi_prime, sigma_prime};
}

}  // namespace glicko
