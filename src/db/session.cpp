#include "db/session.h"

#include <span>

namespace db {

Result<Done> WriteSession::commit() {
  Lease& lease = lease_.lease_;
  const bool wrote = lease->total_changes() != lease.changes_at_lend_;
  if (!wrote) return tx_.commit();
  Pool& pool = *lease_.pool_;
  std::span<const std::string> tags;  // none: everything
  if (!everything_) tags = tags_;
  pool.begin_own_commit(tags);
  auto done = tx_.commit();
  pool.end_own_commit(tags, wrote, done.ok());
  // Settled here: the lease's return must not count them once more.
  lease.changes_at_lend_ = lease->total_changes();
  return done;
}

}  // namespace db
