#pragma once

#include <random>

namespace demo {

// The simulation's one generator on the calling thread, seeded once from the operating
// system, so every run differs. Tests may reseed it to replay a run.
std::mt19937_64& random_engine();

}  // namespace demo
