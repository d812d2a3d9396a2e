// The home page's counts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "common/thread_annotations.h"
#include "store/read.h"

namespace store {

struct ClubCounts {
  std::int64_t players = 0;
  std::int64_t matches = 0;
  std::int64_t sessions = 0;
};

// The counts of players, matches and sessions as a COUNT(*) of each table
// would give them, without the pass over the tables: from the one row of
// club_counts, which triggers keep on every insert and delete, plus the
// difference to the true counts. That difference is taken (the tables
// counted once) after every change of the file that no session of this
// server reported, as another program's writes can move the row away from
// the tables (db::Pool::outside_writes); this server's own writes move
// both alike. While such changes cannot be seen (no data_version), or the
// row or its triggers are missing, every read counts the tables. A count
// that fails is 0, and the answer then incomplete. Thread-safe; one keeper
// may serve several pools, each remembered by its own difference.
class ClubCountKeeper {
 public:
  Partial<ClubCounts> read(const RequestContext& ctx, const std::shared_ptr<db::Pool>& pool)
      EXCLUDES(mutex_);

 private:
  struct Drift {
    std::weak_ptr<const db::Pool> pool;
    std::uint64_t outside = 0;  // the pool's outside stamp it was taken at
    ClubCounts offset;          // true counts less the kept ones
  };
  std::optional<ClubCounts> offset_for(const std::shared_ptr<db::Pool>& pool,
                                       std::uint64_t outside) const EXCLUDES(mutex_);

  mutable common::Mutex mutex_;
  std::optional<Drift> drift_ GUARDED_BY(mutex_);
};

}  // namespace store
