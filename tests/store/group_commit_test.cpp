// Recordings that wait for the writer turn together are committed together.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db/session.h"
#include "store/matches.h"
#include "support/temp_db.h"

namespace {

using namespace std::chrono_literals;

class GroupCommitTest : public testing_support::TempDbTest {
 protected:
  // The file header's change counter: one step per commit.
  std::uint32_t commits() {
    std::ifstream file(path_, std::ios::binary);
    unsigned char b[28] = {};
    file.read(reinterpret_cast<char*>(b), sizeof b);
    return std::uint32_t{b[24]} << 24 | std::uint32_t{b[25]} << 16 | std::uint32_t{b[26]} << 8 |
           b[27];
  }
  std::int64_t count(const char* table) {
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    return *db_->fetch_one<std::int64_t>(sql.c_str());
  }
};

// Eight recordings queue behind a held turn: they go in with one commit,
// each answered with a match of its own, and the one the table refuses (a
// format it does not take) leaves no row of its own while the others stay.
TEST_F(GroupCommitTest, WaitingRecordingsShareOneCommitAndARefusedOneChangesNothing) {
  for (int i = 0; i < 24; ++i) add_player("Player " + std::to_string(i));
  const auto before = commits();
  constexpr int kRecordings = 8, kRefused = 3;
  std::vector<common::Expected<std::int64_t, store::RecordingError>> results(
      kRecordings, common::Unexpected{store::RecordingError{}});
  std::vector<std::thread> recorders;
  {
    auto held = state_.pool->acquire_writer({});
    ASSERT_TRUE(held.ok());
    for (int i = 0; i < kRecordings; ++i) {
      recorders.emplace_back([&, i] {
        auto player = [i](int k) -> std::int64_t { return (3 * i + k) % 24 + 1; };
        store::MatchEntry entry{i == kRefused ? "triples" : "doubles",
                                player(0),
                                player(1),
                                player(2),
                                player(3),
                                11,
                                i};
        results[i] = store::record_match({}, *state_.pool, entry);
      });
    }
    std::this_thread::sleep_for(300ms);  // all of them waiting
  }
  for (auto& r : recorders) r.join();

  EXPECT_EQ(commits() - before, 1u);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < kRecordings; ++i) {
    if (i == kRefused) {
      ASSERT_FALSE(results[i]);
      EXPECT_TRUE(results[i].error().error.row_refused()) << results[i].error().error.message;
      EXPECT_EQ(results[i].error().step, store::RecordingStep::kMatch);
      continue;
    }
    ASSERT_TRUE(results[i]) << i << ": " << results[i].error().error.message;
    ids.push_back(*results[i]);
    EXPECT_EQ(*db_->fetch_one<std::int64_t>(
                  "SELECT COUNT(*) FROM match_participants WHERE match_id = ?", *results[i]),
              4);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(count("matches"), kRecordings - 1);
  EXPECT_EQ(count("sessions"), kRecordings - 1) << "the refused one's session went with it";
  EXPECT_EQ(count("match_participants"), 4 * (kRecordings - 1));
  // Each player's rating moved by its own rows alone.
  EXPECT_EQ(*db_->fetch_one<std::int64_t>(
                "SELECT COUNT(*) FROM players p WHERE abs(p.doubles_rating - 1500 - (SELECT "
                "TOTAL(rating_change) FROM match_participants WHERE player_id = p.id)) > 1e-6"),
            0);
}

// A failure that is not a refused row (here: a full disk, as one write
// reports it) fails every write of its group, and none of them is stored.
TEST_F(GroupCommitTest, AFailureOtherThanARefusedRowFailsTheWholeGroup) {
  constexpr int kWrites = 5, kFailing = 2;
  std::vector<db::Result<db::Done>> results(kWrites, db::Result<db::Done>(db::Done{}));
  std::vector<std::thread> writers;
  {
    auto held = state_.pool->acquire_writer({});
    ASSERT_TRUE(held.ok());
    for (int i = 0; i < kWrites; ++i) {
      writers.emplace_back([&, i] {
        results[i] =
            state_.pool->write_grouped({}, [i](db::WriteSession& w) -> db::Result<db::Done> {
              if (i == kFailing) return db::fail(SQLITE_FULL, "database or disk is full");
              auto added =
                  w.execute("INSERT INTO players (name) VALUES (?)", "P" + std::to_string(i));
              if (!added) return common::Unexpected{added.error()};
              return db::Done{};
            });
      });
    }
    std::this_thread::sleep_for(300ms);
  }
  for (auto& w : writers) w.join();
  for (int i = 0; i < kWrites; ++i) {
    ASSERT_FALSE(results[i]) << i;
    EXPECT_EQ(results[i].error().code, SQLITE_FULL) << i;
  }
  EXPECT_EQ(count("players"), 0);
}

}  // namespace
