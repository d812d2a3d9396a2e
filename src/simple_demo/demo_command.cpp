/*
 * Runs the whole demo as one fixed script that writes to the given stream. The same player list
 * passes through the three sessions in turn, so ratings built in one carry into the next and the
 * final leaderboard shows their sum.
 */
#include "simple_demo/demo_command.h"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "demo/player.h"
#include "simple_demo/simple_demo.h"

namespace simple_demo {
namespace {

// The "20 players" line below is fixed text and does not follow this value.
constexpr std::size_t kPlayerCount = 20;

struct Session {
  std::uint64_t number;
  std::string_view heading;  // title line, its underline and a blank line
  std::uint64_t match_count;
};

// The later headings begin with a line break to set them apart from the leaderboard before. The
// match counts appear again in kTotalMatches and in the opening line, so change them together.
constexpr Session kSessions[] = {
    {1, "Session 1: Opening Tournament\n=============================\n\n", 50},
    {2, "\nSession 2: Mid-Tournament\n========================\n\n", 55},
    {3, "\nSession 3: Finals\n================\n\n", 52},
};

// The announced total, not a count of played matches.
constexpr std::uint64_t kTotalMatches = 50 + 55 + 52;

}  // namespace

void run_demo(std::string_view database_path, std::ostream& out) {
  out << "Running 3 sessions with 157+ matches...\n\n";
  out << "🏓 Rallyboard Tracker v2.0 - Simple Demo\n";
  out << "==========================================\n\n";

  out << "👥 Generating 20 players...\n";
  std::vector<demo::Player> players;
  players.reserve(kPlayerCount);
  for (std::size_t i = 0; i < kPlayerCount; ++i) {
    players.push_back(demo::Player::new_random());
  }
  out << "✅ Players generated\n\n";

  for (const Session& session : kSessions) {
    out << session.heading;
    run_session(players, session.number, session.match_count, out);
  }

  out << "\n📧 Final Leaderboards:\n\n";
  print_leaderboard(players, out);

  out << "\n✅ Demo Complete!\n";
  out << fmt::format("\nTotal Players: {}\n", players.size());
  out << fmt::format("Total Matches Across 3 Sessions: {}\n", kTotalMatches);
  // The player count is printed above, before the list is emptied.
  players.clear();

  out << "\n✅ Demo Complete!\n";
  out << fmt::format("\nDatabase: {}\n", database_path);
}

}  // namespace simple_demo
