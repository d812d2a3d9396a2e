#include "glicko/volatility.h"

#include <cmath>

namespace glicko {
namespace {

constexpr int kMaxBracketSteps = 10;
constexpr int kMaxHalvings = 50;

}  // namespace

double new_volatility(const VolatilityInputs& in, double tau, double epsilon) {
  const double a = std::log(in.sigma * in.sigma);
  const double tau_squared = tau * tau;
  const double surplus = in.delta_squared - in.phi_squared - in.variance;
  auto f = [&](double x) {
    const double ex = std::exp(x);
    const double denominator = in.phi_squared + in.variance + ex;
    return ex * (surplus - ex) / (2.0 * denominator * denominator) - (x - a) / tau_squared;
  };

  double lower = a;
  double upper;
  if (in.delta_squared > in.phi_squared + in.variance) {
    upper = std::log(surplus);
  } else {
    int k = 1;
    while (f(a - k * tau) < 0.0 && k < kMaxBracketSteps) {
      ++k;
    }
    upper = a - k * tau;
  }

  double f_lower = f(lower);
  const double f_upper = f(upper);
  // Without a sign change (a root exactly on an end included) there is nothing to bisect;
  // keeping σ is safer than a midpoint of a bracket that may hold no root.
  if (f_lower * f_upper >= 0.0) {
    return in.sigma;
  }

  for (int halvings = 0; std::abs(upper - lower) > epsilon && halvings < kMaxHalvings; ++halvings) {
    const double middle = (lower + upper) / 2.0;
    const double f_middle = f(middle);
    if (f_lower * f_middle < 0.0) {
      upper = middle;
    } else {
      lower = middle;
      f_lower = f_middle;
    }
  }
  // The bracket lives on the scale of ln(σ²); half its midpoint is ln(σ′).
  return std::exp((lower + upper) / 4.0);
}

}  // namespace glicko
