// Everything stored, row by row, for the CSV export: each list is read in
// one read transaction and handed over a row at a time, so that a club's
// whole history is never held in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/read.h"

namespace store {

struct ExportedPlayer {
  std::int64_t id;
  std::string name;
  std::optional<std::string> email;
  // The rating each format started from: before the player's first match
  // of the format, in the order matches were recorded; the current rating
  // when there is none. Importing these and then the matches gives the
  // current ratings again.
  double singles_start;
  double doubles_start;
  double singles_rating;
  double singles_rd;
  double singles_volatility;
  double doubles_rating;
  double doubles_rd;
  double doubles_volatility;
  std::string created_at;
};

struct ExportedSeat {
  std::int64_t player_id;
  std::string name;
};

struct ExportedMatch {
  std::int64_t id;
  std::string timestamp;  // as stored
  std::string match_type;
  std::int32_t team1_score;
  std::int32_t team2_score;
  // Each side's players by their participant rows, in row order.
  std::vector<ExportedSeat> team1;
  std::vector<ExportedSeat> team2;
};

struct ExportedParticipant {
  std::int64_t match_id;
  std::string timestamp;
  std::string match_type;
  std::int64_t player_id;
  std::string name;
  std::int32_t team;
  double rating_before;
  double rd_before;
  double volatility_before;
  double rating_after;
  double rd_after;
  double volatility_after;
  double rating_change;
};

struct StandingRow {
  std::int64_t player_id;
  std::string name;
  double rating;
  double rd;
  std::int64_t matches_played;  // of this format
};

// Each calls `each` per row and answers whether every statement succeeded
// (the error of the first that failed otherwise: the rows before it were
// handed over). Players by id; matches and participant rows in the order
// they were recorded (by match id, then row id); standings of one format
// by rating, highest first, then by name, every player.
Partial<bool> export_players(const RequestContext& ctx, db::Pool& pool,
                             const std::function<void(const ExportedPlayer&)>& each);
Partial<bool> export_matches(const RequestContext& ctx, db::Pool& pool,
                             const std::function<void(const ExportedMatch&)>& each);
Partial<bool> export_participants(const RequestContext& ctx, db::Pool& pool,
                                  const std::function<void(const ExportedParticipant&)>& each);
Partial<bool> export_standings(const RequestContext& ctx, db::Pool& pool, bool doubles,
                               const std::function<void(const StandingRow&)>& each);

}  // namespace store
