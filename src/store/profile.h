// One player's profile: ratings, record, rating history, head-to-head,
// partners and latest matches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/read.h"
#include "store/seasons.h"

namespace store {

struct ProfilePlayer {
  std::int64_t id;
  std::string name;
  std::optional<std::string> email;
  double singles_rating;
  double singles_rd;
  double doubles_rating;
  double doubles_rd;
};

struct RatingPoint {
  double rating_after;
  double rating_change;
  std::string timestamp;
};

// Against one opponent, or beside one partner. Equal scores count as
// neither a win nor a loss.
struct OpponentRecord {
  std::int64_t id;
  std::string name;
  std::int64_t wins;
  std::int64_t losses;
};

struct PartnerRecord {
  std::int64_t id;
  std::string name;
  std::int64_t wins;
  std::int64_t losses;
  double avg_change;
};

struct RecentMatch {
  std::string match_type;
  std::int32_t team1_score;
  std::int32_t team2_score;
  std::int32_t team;
  double rating_change;
  std::string timestamp;
};

struct Profile {
  ProfilePlayer player;
  std::int64_t matches = 0;               // distinct matches played
  std::int64_t wins = 0;                  // equal scores are no win
  std::vector<RatingPoint> history;       // the 20 latest, latest first
  std::vector<OpponentRecord> opponents;  // at most 10, most decided matches first
  std::vector<RecentMatch> recent;        // the 10 latest
  std::vector<PartnerRecord> partners;    // doubles only, at most 8
  bool retired = false;
  // Matches of each format, counted only as far as load_profile's
  // count_up_to (0 counts none).
  std::int64_t singles_matches = 0;
  std::int64_t doubles_matches = 0;
  bool seasons_exist = false;
  std::vector<PlayerSeason> seasons;  // latest first, singles before doubles
};

// Read together: the player, then the kept totals, latest matches and pair
// totals of the player (tables kept by triggers on every write, so a read
// costs a few dozen rows whatever the player's history). No value for an
// unknown player; an error when the player cannot be read. When a later
// statement fails, the sections after it stay 0 or empty, and the answer is
// not complete.
//
// The lists come in the order SQLite gives the per-section statements
// (tests/support/profile_reference.h): the latest matches by timestamp, equal
// timestamps by match id, then participant row id (the player index's
// order); opponents and partners by decided matches, equal counts by player
// id; a partner's average change summed in that same row order, as SQLite's
// AVG sums.
//
// Also in the same read: whether the player is retired, the format counts
// (see Profile), and, when any season exists, the player's seasons.
db::Result<Partial<std::optional<Profile>>> load_profile(const RequestContext& ctx, db::Pool& pool,
                                                         std::int64_t id,
                                                         std::int64_t count_up_to = 0);

}  // namespace store
