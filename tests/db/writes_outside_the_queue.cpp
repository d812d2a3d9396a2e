// Not a program: ctest compiles it once as it stands, which must work, and
// once per CASE, each a write outside the writer queue, which must not.
#include "db/session.h"
#include "store/ratings.h"

#ifndef CASE
#define CASE 0
#endif

std::int64_t reads(db::Pool& pool) {
  auto read = db::read_together({}, pool, [](db::ReadSession& session) {
#if CASE == 1
    (void)session.execute("UPDATE players SET name = name");  // a read session has no writes
#elif CASE == 2
    (void)store::write_rating(session, 1, false, 1500.0);  // the store's writes take a WriteSession
#endif
    return session.fetch_one<std::int64_t>("SELECT 1").value_or(0);
  });
#if CASE == 3
  auto lease = pool.acquire({});  // the pool lends connections only inside sessions
#elif CASE == 4
  db::ReadSession* copy = nullptr;
  db::ReadSession made(*copy);  // nor can a read session be made or copied elsewhere
#endif
  return read.value;
}

bool writes(db::Pool& pool) {
  auto session = pool.acquire_writer({});
  return session && store::write_rating(*session, 1, false, 1500.0) && session->commit();
}
