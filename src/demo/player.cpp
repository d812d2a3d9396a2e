/*
 * Invents players and plays games between them, both drawing from the calling thread's
 * random_engine(). A player's hidden skill is drawn once at creation; simulate_match() takes only
 * skills, so ratings never sway a result and updating them is left to the caller.
 */
#include "demo/player.h"

#include <cctype>
#include <cmath>
#include <numeric>
#include <random>
#include <string_view>

#include "demo/names.h"
#include "demo/random.h"

namespace demo {
namespace {

constexpr double kMinSkill = 1200.0;
constexpr double kMaxSkill = 1800.0;
constexpr std::string_view kEmailDomain = "example.com";  // reserved for documentation
constexpr std::int32_t kWinningScore = 11;
constexpr std::int32_t kMinLosingScore = 2;
constexpr std::int32_t kMaxLosingScore = 10;

std::string_view pick(std::span<const std::string_view> names, std::mt19937_64& rng) {
  std::uniform_int_distribution<std::size_t> index(0, names.size() - 1);
  return names[index(rng)];
}

std::string email_for(std::string_view name) {
  std::string email;
  for (const char c : name) {
    // tolower() is undefined for negative values other than EOF, hence the unsigned char; "Alice
    // Adams" gives alice.adams before the @.
    email += c == ' ' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  email += '@';
  email += kEmailDomain;
  return email;
}

// An empty side would divide zero by zero and give NaN.
double mean(std::span<const double> values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

}  // namespace

Player Player::new_random() {
  std::mt19937_64& rng = random_engine();
  // Separate statements fix the order of the draws, first name before last, so a reseeded engine
  // replays the same player.
  std::string name{pick(first_names(), rng)};
  name += ' ';
  name += pick(last_names(), rng);

  // a + u·(b − a) can round up to b itself; the range is promised half-open.
  std::uniform_real_distribution<double> skill_draw(kMinSkill, kMaxSkill);
  double skill = skill_draw(rng);
  while (skill >= kMaxSkill) {
    skill = skill_draw(rng);
  }

  // Built before the return, which moves name away.
  std::string email = email_for(name);
  return Player{std::move(name), std::move(email), glicko::GlickoRating::new_player(),
                glicko::GlickoRating::new_player(), skill};
}

std::pair<std::int32_t, std::int32_t> simulate_match(std::span<const double> team1_skills,
                                                     std::span<const double> team2_skills) {
  std::mt19937_64& rng = random_engine();
  const double strength1 = mean(team1_skills);
  const double strength2 = mean(team2_skills);
  // Means of 1600 and 1400 give 1 / (1 + 10^-0.5), about 0.76; equal means give 0.5.
  const double team1_win_probability =
      1.0 / (1.0 + std::pow(10.0, (strength2 - strength1) / 400.0));

  const bool team1_wins =
      team1_win_probability > std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  const std::int32_t loser_score =
      std::uniform_int_distribution<std::int32_t>(kMinLosingScore, kMaxLosingScore)(rng);
  return team1_wins ? std::pair{kWinningScore, loser_score} : std::pair{loser_score, kWinningScore};
}

}  // namespace demo
