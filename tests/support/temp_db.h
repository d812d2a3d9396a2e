// A fresh database file built by the real migrations, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "db/migrations.h"
#include "main/app_state.h"

namespace testing_support {

class TempDbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Inserts a player with the given ratings; returns its id.
  std::int64_t add_player(const std::string& name, double singles = 1500.0,
                          double doubles = 1500.0);

  std::filesystem::path dir_;
  std::string path_;
  app::AppState state_;
};

}  // namespace testing_support
