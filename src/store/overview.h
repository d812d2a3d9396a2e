// The home page's counts.
#pragma once

#include <cstdint>

#include "store/read.h"

namespace store {

struct ClubCounts {
  std::int64_t players = 0;
  std::int64_t matches = 0;
  std::int64_t sessions = 0;
};

// Read together; a count that fails is 0.
Partial<ClubCounts> club_counts(const RequestContext& ctx, db::Pool& pool);

}  // namespace store
