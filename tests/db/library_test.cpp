#include "db/library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <thread>

namespace {

bool taken_elsewhere(sqlite3_mutex* m) {
  return std::async(std::launch::async,
                    [m] {
                      if (sqlite3_mutex_try(m) != SQLITE_OK) return true;
                      sqlite3_mutex_leave(m);
                      return false;
                    })
      .get();
}

// The library's own expectations of its mutexes: a fast one excludes other
// threads, a recursive one is entered again by its holder, and a static one
// is the same mutex at every call.
TEST(Library, ItsMutexesKeepTheirKinds) {
  db::configure_sqlite();
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);

  sqlite3_mutex* fast = sqlite3_mutex_alloc(SQLITE_MUTEX_FAST);
  ASSERT_NE(fast, nullptr);
  sqlite3_mutex_enter(fast);
  EXPECT_TRUE(taken_elsewhere(fast));
  sqlite3_mutex_leave(fast);
  EXPECT_FALSE(taken_elsewhere(fast));
  sqlite3_mutex_free(fast);

  sqlite3_mutex* recursive = sqlite3_mutex_alloc(SQLITE_MUTEX_RECURSIVE);
  ASSERT_NE(recursive, nullptr);
  sqlite3_mutex_enter(recursive);
  EXPECT_EQ(sqlite3_mutex_try(recursive), SQLITE_OK);
  sqlite3_mutex_leave(recursive);
  EXPECT_TRUE(taken_elsewhere(recursive));
  sqlite3_mutex_leave(recursive);
  EXPECT_FALSE(taken_elsewhere(recursive));
  sqlite3_mutex_free(recursive);

  for (int id : {SQLITE_MUTEX_STATIC_MAIN, SQLITE_MUTEX_STATIC_MEM, SQLITE_MUTEX_STATIC_VFS3}) {
    sqlite3_mutex* once = sqlite3_mutex_alloc(id);
    ASSERT_NE(once, nullptr);
    EXPECT_EQ(sqlite3_mutex_alloc(id), once);
    sqlite3_mutex_enter(once);
    EXPECT_TRUE(taken_elsewhere(once)) << id;
    sqlite3_mutex_leave(once);
  }
}

}  // namespace
