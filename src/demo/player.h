#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "glicko/rating.h"

namespace demo {

// An invented player of the simulation. `skill` is the hidden true strength on the rating
// scale that decides simulated matches; the ratings are what the engine makes of them.
struct Player {
  std::string name;   // "{first} {last}"
  std::string email;  // derived from the name; shown nowhere
  glicko::GlickoRating singles;
  glicko::GlickoRating doubles;
  double skill;  // in [1200, 1800)

  // A random name, new-player ratings in both formats and a uniform skill in
  // [1200, 1800). Draws from random_engine().
  static Player new_random();
};

// Plays one game to 11 between sides of one or two skills each (neither empty). Side 1
// wins with the logistic expectation on the 400-point scale of the mean skills; the
// winner scores 11 and the loser a uniform 2 to 10, so there is never a tie. Returns
// (side 1 score, side 2 score). Draws from random_engine().
std::pair<std::int32_t, std::int32_t> simulate_match(std::span<const double> team1_skills,
                                                     std::span<const double> team2_skills);

}  // namespace demo
