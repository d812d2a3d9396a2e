// For handlers that must hold no database connection while they wait on
// something slow, such as a mail batch.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "db/migrations.h"
#include "db/pool.h"
#include "support/pool_peer.h"

namespace testing_support {

// Takes every connection of `pool` at once and locks the whole file with
// one of them: fails the test when a lease or an open read is still held.
inline void take_whole_pool(db::Pool& pool) {
  std::vector<db::Lease> leases;
  for (std::size_t i = 0; i < db::kPoolSize; ++i) {
    auto lease = db::PoolPeer::acquire(pool);
    ASSERT_TRUE(lease.ok());
    leases.push_back(std::move(*lease));
  }
  ASSERT_TRUE(leases[0]->execute("BEGIN EXCLUSIVE").ok());
  ASSERT_TRUE(leases[0]->execute("COMMIT").ok());
}

}  // namespace testing_support
