// A fresh database file built by the real migrations, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/migrations.h"
#include "main/app_state.h"
#include "support/markup.h"
#include "support/recording_mailer.h"

namespace testing_support {

// A fresh database file built by the real migrations; the state handed to
// handlers holds it, the default settings (never the environment's) and a
// RecordingMailer. Fixtures are written and checked through a connection
// of the test's own (`db_`), outside the pool, as another program would.
class TempDbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Inserts a player with the given ratings; returns its id.
  std::int64_t add_player(const std::string& name, double singles = 1500.0,
                          double doubles = 1500.0);

  // One participant row: the rating before is after - change; deviation and
  // volatility stay at the new-player values.
  struct Seat {
    std::int64_t player;
    int team;
    double change;
    double after;
  };
  // A match as the recorder stores it: a session of its own, the match row
  // (at `timestamp`, else now) and one participant row per seat. Returns the match id.
  std::int64_t insert_match(const std::string& type, int score1, int score2,
                            const std::vector<Seat>& seats,
                            const std::optional<std::string>& timestamp = std::nullopt);

  std::filesystem::path dir_;
  std::string path_;
  std::shared_ptr<RecordingMailer> mailer_;
  app::AppState state_;
  std::unique_ptr<db::Connection> db_;
};

}  // namespace testing_support
