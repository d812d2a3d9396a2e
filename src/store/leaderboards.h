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
};

struct Leaderboards {
  std::vector<RankedPlayer> singles;
  std::vector<RankedPlayer> doubles;
};

// Players with at least one match, best first. Read together; a list that
// fails is empty.
Partial<Leaderboards> leaderboards(const RequestContext& ctx, db::Pool& pool);

}  // namespace store
