// Tests that must take connections away from the pool (to show what waits
// for one, or that a handler holds none) lease them here directly.
#pragma once

#include "db/pool.h"

namespace db {

struct PoolPeer {
  static Result<Lease> acquire(Pool& pool) { return pool.acquire({}); }
};

}  // namespace db
