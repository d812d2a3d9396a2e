// Reading an import file (CSV with a header row, columns by name, any
// order, others ignored) into the store's import records, every line that
// cannot be one refused with its line number and reason.
//
// Players: `name` (required), `email`, `singles_start`, `doubles_start`
// (empty: a new player's rating). Matches: `time`, `type`, `team1_player1`,
// `team1_player2`, `team2_player1`, `team2_player2`, `team1_score`,
// `team2_score` (the second players empty in singles). Text cells lose one
// leading "'", as the export writes them (csv/writer.h).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/import.h"

namespace app {

// "YYYY-MM-DD HH:MM[:SS]" or with "T" for the space, seconds optional (a
// fraction dropped), then optionally "Z" or an offset (+HH:MM, +HHMM,
// +HH): as stored, "YYYY-MM-DD HH:MM:SS" in UTC. Without an offset the
// time is taken as UTC, as the server stores and exports it. None when it
// does not parse or names no real date and time.
std::optional<std::string> utc_timestamp(std::string_view text);

template <class T>
struct ImportFile {
  std::vector<T> rows;
  std::vector<store::RefusedLine> refused;
  // Set when the file as a whole cannot be read (a binary file, a line
  // too long, a header without a needed column): nothing is imported.
  std::optional<std::string> unreadable;
};

ImportFile<store::ImportedPlayer> read_players(std::FILE* in);
ImportFile<store::ImportedMatch> read_matches(std::FILE* in);

}  // namespace app
