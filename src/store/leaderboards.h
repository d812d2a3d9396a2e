// The top ten of each format, for the leaderboard page and its API.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/read.h"

namespace store {

struct RankedPlayer {
  std::int64_t id;
  std::string name;
  double rating;
  double rd;
  // The player's matches of the list's format, counted up to
  // LeaderboardRules::count_up_to and no further.
  std::int64_t format_matches = 0;
};

struct Leaderboards {
  std::vector<RankedPlayer> singles;
  std::vector<RankedPlayer> doubles;
  // Players left out for having fewer than min_matches of the format.
  std::int64_t singles_left_out = 0;
  std::int64_t doubles_left_out = 0;
};

struct LeaderboardRules {
  // Players with fewer matches of the format are not ranked; 0 ranks
  // everyone with a match of any format, as the lists always did.
  std::int64_t min_matches = 0;
  // How far format_matches is counted (at least min_matches); 0 counts none.
  std::int64_t count_up_to = 0;
};

// Players with at least one match and not retired, best first. Read
// together; a list that fails is empty.
Partial<Leaderboards> leaderboards(const RequestContext& ctx, db::Pool& pool,
                                   const LeaderboardRules& rules = {});

}  // namespace store
