#include "db/migrations.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace db {

namespace {

constexpr const char* kCreatePlayers = R"sql(CREATE TABLE IF NOT EXISTS players (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    email TEXT,
    -- Glicko2 Rating: Skill estimate (1500 = average)
    singles_rating REAL NOT NULL DEFAULT 1500.0,
    -- Glicko2 RD (Rating Deviation): Confidence in rating (lower = more confident; ~30 = highly confident)
    singles_rd REAL NOT NULL DEFAULT 350.0,
    -- Glicko2 Volatility: Unpredictability of performance (0.06 = starting volatility)
    singles_volatility REAL NOT NULL DEFAULT 0.06,
    doubles_rating REAL NOT NULL DEFAULT 1500.0,
    doubles_rd REAL NOT NULL DEFAULT 350.0,
    doubles_volatility REAL NOT NULL DEFAULT 0.06,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    last_played TEXT NOT NULL DEFAULT (datetime('now'))
))sql";

constexpr const char* kCreateSessions = R"sql(CREATE TABLE IF NOT EXISTS sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    start_time TEXT NOT NULL DEFAULT (datetime('now')),
    end_time TEXT,
    summary_sent BOOLEAN NOT NULL DEFAULT 0,
    notes TEXT
))sql";

constexpr const char* kCreateMatches = R"sql(CREATE TABLE IF NOT EXISTS matches (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL,
    match_type TEXT NOT NULL CHECK(match_type IN ('singles', 'doubles')),
    timestamp TEXT NOT NULL DEFAULT (datetime('now')),
    team1_score INTEGER NOT NULL,
    team2_score INTEGER NOT NULL,
    FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE
))sql";

constexpr const char* kCreateMatchParticipants =
    R"sql(CREATE TABLE IF NOT EXISTS match_participants (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    match_id INTEGER NOT NULL,
    player_id INTEGER NOT NULL,
    team INTEGER NOT NULL CHECK(team IN (1, 2)),
    -- Rating state before match
    rating_before REAL NOT NULL,
    rd_before REAL NOT NULL,
    volatility_before REAL NOT NULL,
    -- Rating state after Glicko2 calculation
    rating_after REAL NOT NULL,
    rd_after REAL NOT NULL,
    volatility_after REAL NOT NULL,
    -- Net change in rating from this match
    rating_change REAL NOT NULL,
    FOREIGN KEY (match_id) REFERENCES matches(id) ON DELETE CASCADE,
    FOREIGN KEY (player_id) REFERENCES players(id) ON DELETE CASCADE
))sql";

// In the order they run; the array takes its size from the list.
constexpr const char* kMigrations[] = {
    "PRAGMA foreign_keys = ON",
    kCreatePlayers,
    kCreateSessions,
    kCreateMatches,
    kCreateMatchParticipants,
    "CREATE INDEX IF NOT EXISTS idx_matches_session ON matches(session_id)",
    "CREATE INDEX IF NOT EXISTS idx_matches_timestamp ON matches(timestamp DESC)",
    "CREATE INDEX IF NOT EXISTS idx_participants_match ON match_participants(match_id)",
    "CREATE INDEX IF NOT EXISTS idx_participants_player ON match_participants(player_id)",
    "CREATE INDEX IF NOT EXISTS idx_players_name ON players(name)",
    "CREATE INDEX IF NOT EXISTS idx_players_singles_rating ON players(singles_rating DESC)",
    "CREATE INDEX IF NOT EXISTS idx_players_doubles_rating ON players(doubles_rating DESC)",
};

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

void run_migrations(Pool& pool) {
  for (const char* sql : kMigrations) {
    if (is_blank(sql)) continue;
    auto done = pool.execute_script(sql);
    if (!done && done.error().message.find("already exists") == std::string::npos) {
      std::fprintf(stderr, "Migration error: %s\n", done.error().message.c_str());
      std::fflush(stderr);
    }
  }
}

Result<std::shared_ptr<Pool>> create_pool(const std::string& path) {
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ignored;  // the open below reports a directory that is still missing
    std::filesystem::create_directories(parent, ignored);
  }
  auto pool = Pool::open(path, kPoolSize);
  if (!pool) return pool;
  run_migrations(**pool);
  return pool;
}

}  // namespace db
