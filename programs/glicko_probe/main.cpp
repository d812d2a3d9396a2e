// Rates one fixed worked example, a new player beating another new player 11-5, and
// prints it, so the rating engine's results can be checked by eye. Takes no arguments.
//
// std::printf keeps this program free of any dependency but the engine; "%.1f" rounds
// the exact binary value, an exact half to the even neighbour.

#include <cstdio>
#include <utility>

#include "glicko/calculator.h"
#include "glicko/rating.h"
#include "glicko/score_weight.h"

int main() {
  std::printf("Testing Glicko-2 Calculator...\n\n");

  const glicko::Glicko2Calculator calculator;
  const glicko::GlickoRating player = glicko::GlickoRating::new_player();
  const glicko::GlickoRating opponent = glicko::GlickoRating::new_player();

  std::printf("Initial ratings:\n");
  std::printf("  Player: %.1f (RD: %.1f)\n", player.rating, player.rd);
  std::printf("  Opponent: %.1f (RD: %.1f)\n\n", opponent.rating, opponent.rd);

  const double outcome = glicko::calculate_weighted_score(11, 5, 1.0);
  std::printf("Match: Player wins 11-5\n");
  std::printf("Weighted outcome: %.3f\n\n", outcome);

  const std::pair<glicko::GlickoRating, double> results[] = {{opponent, outcome}};
  const glicko::GlickoRating updated = calculator.update_rating(player, results);

  std::printf("Updated rating:\n");
  std::printf("  Player: %.1f (RD: %.1f, σ: %.4f)\n", updated.rating, updated.rd,
              updated.volatility);
  std::printf("  Change: %+.1f\n", updated.rating - player.rating);
  std::printf("\n✅ Test complete!\n");
  return 0;
}
