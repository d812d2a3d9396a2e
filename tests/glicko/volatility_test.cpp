#include "glicko/volatility.h"

#include <gtest/gtest.h>

#include <cmath>

namespace glicko {
namespace {

constexpr double kTau = 0.5;
constexpr double kEpsilon = 0.0001;

// Δ² − φ² − v is 0.75² exactly here, so ln(Δ² − φ² − v) is ln(σ²) bit for bit: the
// bracket is one point and f_A·f_B = f(a)² is not negative.
constexpr VolatilityInputs kRootAtCurrent{0.75, 0.25, 0.5, 1.3125};

TEST(NewVolatility, BracketEndAtCurrentValueKeepsSigma) {
  // For this σ the one-point bracket's midpoint, exp(ln(σ²)/2), is not σ bit for bit.
  constexpr double kSigma = 0.046875;
  ASSERT_NE(std::exp(std::log(kSigma * kSigma) / 2.0), kSigma);
  const VolatilityInputs inputs{kSigma, 0.25, 0.5, kSigma * kSigma + 0.75};
  EXPECT_EQ(new_volatility(inputs, kTau, kEpsilon), kSigma);
}

TEST(NewVolatility, NarrowBracketIsNotHalved) {
  // ln(Δ² − φ² − v) lies about 5.4e-5 above a, inside ε: σ′ is the midpoint as it stands.
  VolatilityInputs inputs = kRootAtCurrent;
  inputs.delta_squared += 0x1p-15;
  const double a = std::log(0.75 * 0.75);
  const double b = std::log(0.5625 + 0x1p-15);
  ASSERT_LT(b - a, kEpsilon);
  EXPECT_EQ(new_volatility(inputs, kTau, kEpsilon), std::exp((a + b) / 4.0));
}

TEST(NewVolatility, NoSignChangeAfterBracketLimitKeepsSigma) {
  // Only a huge σ and τ get here: f(a − kτ) is still negative when the search for a
  // positive value gives up at k = 10, so neither end changes sign and σ stays.
  const VolatilityInputs inputs{1e70, 0.25, 0.5, 0.0};
  EXPECT_EQ(new_volatility(inputs, 30.0, kEpsilon), 1e70);
}

TEST(NewVolatility, ZeroToleranceStillStops) {
  // Bisection on doubles can stall with |B − A| > 0 forever; the halving limit ends it.
  const VolatilityInputs inputs{0.06, 4.0, 1.5, 0.3};
  const double converged = new_volatility(inputs, kTau, kEpsilon);
  const double exhausted = new_volatility(inputs, kTau, 0.0);
  EXPECT_TRUE(std::isfinite(exhausted));
  EXPECT_NEAR(exhausted, converged, 1e-5);
}

TEST(NewVolatility, LargeSurpriseRaisesVolatility) {
  // Δ² > φ² + v: the bracket reaches up to ln(Δ² − φ² − v) and the root lies above a.
  const VolatilityInputs inputs{0.06, 0.01, 0.05, 4.0};
  EXPECT_GT(new_volatility(inputs, kTau, kEpsilon), 0.06);
}

}  // namespace
}  // namespace glicko
