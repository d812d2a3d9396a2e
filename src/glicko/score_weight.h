#pragma once

#include <cstdint>

namespace glicko {

// Turns a game score into a Glicko-2 score that rewards the margin: a win weighs
// 1 + ½·tanh(margin/11·0.3), a loss −½·tanh(margin/11·0.3), so the two sides add up to 1.
// `outcome` is the plain result of the side being rated, 1.0 a win and 0.0 a loss; in
// general the result is outcome + (outcome − ½)·tanh(margin/11·0.3). Pure.
double calculate_weighted_score(std::int32_t team_score, std::int32_t opponent_score,
                                double outcome);

}  // namespace glicko
