#include "demo/random.h"

#include <array>

namespace demo {
namespace {

std::mt19937_64 make_seeded_engine() {
  // One 32-bit word would leave most of the engine's state predictable; fill it all.
  std::random_device device;
  std::array<std::random_device::result_type, std::mt19937_64::state_size * 2> words;
  for (auto& word : words) {
    word = device();
  }
  std::seed_seq seeds(words.begin(), words.end());
  return std::mt19937_64(seeds);
}

}  // namespace

std::mt19937_64& random_engine() {
  thread_local std::mt19937_64 engine = make_seeded_engine();
  return engine;
}

}  // namespace demo
