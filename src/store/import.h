// Bringing players and past matches in, as read from a file: checked
// against what is stored, applied in one transaction through the
// recording's own rating code (record_in), and reported line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/read.h"

namespace store {

struct ImportedPlayer {
  std::size_t line;
  std::string name;
  std::optional<std::string> email;
  std::optional<double> singles_start;  // none: a new player's rating
  std::optional<double> doubles_start;
};

struct ImportedMatch {
  std::size_t line;
  std::string played_at;           // as stored: "YYYY-MM-DD HH:MM:SS", UTC
  std::string match_type;          // "singles" or "doubles"
  std::vector<std::string> team1;  // names, one or two
  std::vector<std::string> team2;
  std::int32_t team1_score;
  std::int32_t team2_score;
};

struct RefusedLine {
  std::size_t line;
  std::string reason;
};

struct ImportOptions {
  bool dry_run = false;
  bool create_players = false;  // matches: a name not stored becomes a new player
  bool skip_refused = false;    // apply the rest when some lines are refused
};

// A player's ratings before and after the import (a created player's
// "before" are those it was created with).
struct RatingEffect {
  std::string name;
  bool created;
  double singles_before, singles_after;
  double doubles_before, doubles_after;
};

struct ImportReport {
  std::vector<std::string> created_players;                   // in the order created
  std::vector<std::pair<std::size_t, std::string>> existing;  // players: line, name left as it is
  std::vector<std::pair<std::size_t, std::int64_t>> duplicates;  // matches: line, stored match id
  std::size_t matches_added = 0;
  std::vector<RefusedLine> refused;   // by line
  std::vector<RatingEffect> effects;  // players whose ratings the import sets or moves, by name
  bool applied = false;  // committed: not a dry run, and nothing refused or skip_refused
};

// Through the writer queue, in one immediate transaction, committed only
// when `applied` says so (a dry run does all the same and rolls back, so
// that its report is exactly what applying would do). `refused` holds the
// lines refused before (as read from the file); they count as refusals.
//
// Players: an existing name (or one that came before in the file) is
// reported in `existing` and left as it is.
//
// Matches, applied in time order (a stable sort: equal times keep the
// file's order): a line equal to a match stored before the import (time,
// type, each side's players and the scores) is a duplicate, skipped, one
// line per stored match; a match older than the newest stored one is
// refused unless no match is stored, since the ratings of every later
// match would have to be replayed; a name not stored is refused unless
// `create_players`.
//
// The error is a failure of the database (a full disk): nothing applied.
db::Result<ImportReport> import_players(const RequestContext& ctx, db::Pool& pool,
                                        const std::vector<ImportedPlayer>& players,
                                        std::vector<RefusedLine> refused,
                                        const ImportOptions& options);
db::Result<ImportReport> import_matches(const RequestContext& ctx, db::Pool& pool,
                                        std::vector<ImportedMatch> matches,
                                        std::vector<RefusedLine> refused,
                                        const ImportOptions& options);

}  // namespace store
