// The names of what kept answers depend on and writes touch (see
// db/change_log.h). A reader names every tag whose data its page shows; a
// writer reports every tag whose data it changed, through its
// WriteSession, before it commits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace store::tags {

// Any player's row: the lists, pickers and leaderboards (names, addresses,
// ratings), and whether a player exists.
inline constexpr std::string_view kPlayers = "players";
// Any match or participant row.
inline constexpr std::string_view kMatches = "matches";
// Any session row.
inline constexpr std::string_view kSessions = "sessions";

// One player's row.
inline std::string player(std::int64_t id) { return "player:" + std::to_string(id); }
// The matches one player took part in, and their rows.
inline std::string player_matches(std::int64_t id) {
  return "player-matches:" + std::to_string(id);
}
// The matches of one UTC date ("YYYY-MM-DD", as the daily report selects).
inline std::string day(std::string_view date) { return "day:" + std::string(date); }
// One session's row and its matches.
inline std::string session(std::int64_t id) { return "session:" + std::to_string(id); }

}  // namespace store::tags
