#include "support/temp_db.h"

#include <unistd.h>

#include <atomic>

namespace testing_support {

void TempDbTest::SetUp() {
  static std::atomic<int> counter{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("rallyboard-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir_);
  path_ = (dir_ / "test.db").string();
  auto pool = db::create_pool(path_);
  ASSERT_TRUE(pool.ok()) << pool.error().message;
  state_.pool = *pool;
}

void TempDbTest::TearDown() {
  state_.pool.reset();
  std::filesystem::remove_all(dir_);
}

std::int64_t TempDbTest::add_player(const std::string& name, double singles, double doubles) {
  auto id = state_.pool->fetch_one<std::int64_t>(
      "INSERT INTO players (name, singles_rating, doubles_rating) VALUES (?, ?, ?) RETURNING id",
      name, singles, doubles);
  EXPECT_TRUE(id.ok()) << id.error().message;
  return id.ok() ? *id : -1;
}

}  // namespace testing_support
