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

// The all-time doubles partnerships, one row per pair of players (the lower
// id first), kept by the triggers below on every write of matches and
// participants so that reading them never needs a pass over all matches. A
// pair counts once per match for each two of its rows on one side with
// different players, and a win when that side won (team 1 only with the
// greater score).
constexpr const char* kCreatePartnerTotals = R"sql(CREATE TABLE IF NOT EXISTS partner_totals (
    player1_id INTEGER NOT NULL,
    player2_id INTEGER NOT NULL,
    games_together INTEGER NOT NULL,
    wins_together INTEGER NOT NULL,
    PRIMARY KEY (player1_id, player2_id)
) WITHOUT ROWID)sql";

// Fills the table from the stored matches when it is new (a database made
// before it existed); a table kept by the triggers is never empty once a pair
// has played, as its rows stay at zero.
constexpr const char* kFillPartnerTotals = R"sql(INSERT INTO partner_totals
    (player1_id, player2_id, games_together, wins_together)
SELECT mp1.player_id, mp2.player_id, COUNT(*),
    SUM(CASE WHEN (mp1.team = 1 AND m.team1_score > m.team2_score)
          OR (mp1.team = 2 AND m.team2_score > m.team1_score) THEN 1 ELSE 0 END)
FROM match_participants mp1
JOIN match_participants mp2 ON mp1.match_id = mp2.match_id
    AND mp1.player_id < mp2.player_id AND mp1.team = mp2.team
JOIN matches m ON mp1.match_id = m.id
WHERE m.match_type = 'doubles' AND NOT EXISTS (SELECT 1 FROM partner_totals)
GROUP BY mp1.player_id, mp2.player_id)sql";

// The pairs that participant row `row` (NEW or OLD) forms with the other
// rows of its side, added with sign `sign` (1 or -1).
#define RALLYBOARD_PAIRS_OF(row, sign)                                                     \
  "INSERT INTO partner_totals (player1_id, player2_id, games_together, wins_together) "    \
  "SELECT MIN(" row ".player_id, o.player_id), MAX(" row ".player_id, o.player_id), " sign \
  ", " sign " * (CASE WHEN (" row ".team = 1 AND m.team1_score > m.team2_score) OR (" row  \
  ".team = 2 AND m.team2_score > m.team1_score) THEN 1 ELSE 0 END) "                       \
  "FROM match_participants o JOIN matches m ON m.id = o.match_id "                         \
  "WHERE o.match_id = " row ".match_id AND o.team = " row ".team AND o.id != " row         \
  ".id AND o.player_id != " row                                                            \
  ".player_id AND m.match_type = 'doubles' "                                               \
  "ON CONFLICT (player1_id, player2_id) DO UPDATE SET "                                    \
  "games_together = games_together + excluded.games_together, "                            \
  "wins_together = wins_together + excluded.wins_together;"

// Every pair of a match (`which` is NEW or OLD of matches), with sign `sign`.
#define RALLYBOARD_PAIRS_OF_MATCH(which, sign)                                              \
  "INSERT INTO partner_totals (player1_id, player2_id, games_together, wins_together) "     \
  "SELECT a.player_id, b.player_id, " sign ", " sign " * (CASE WHEN (a.team = 1 AND " which \
  ".team1_score > " which ".team2_score) OR (a.team = 2 AND " which ".team2_score > " which \
  ".team1_score) THEN 1 ELSE 0 END) "                                                       \
  "FROM match_participants a JOIN match_participants b ON a.match_id = b.match_id "         \
  "AND a.team = b.team AND a.player_id < b.player_id "                                      \
  "WHERE a.match_id = " which ".id AND " which                                              \
  ".match_type = 'doubles' "                                                                \
  "ON CONFLICT (player1_id, player2_id) DO UPDATE SET "                                     \
  "games_together = games_together + excluded.games_together, "                             \
  "wins_together = wins_together + excluded.wins_together;"

constexpr const char* kPartnerTotalsOnInsert =
    "CREATE TRIGGER IF NOT EXISTS partner_totals_insert AFTER INSERT ON match_participants "
    "BEGIN " RALLYBOARD_PAIRS_OF("NEW", "1") " END";
constexpr const char* kPartnerTotalsOnDelete =
    "CREATE TRIGGER IF NOT EXISTS partner_totals_delete AFTER DELETE ON match_participants "
    "BEGIN " RALLYBOARD_PAIRS_OF("OLD", "-1") " END";
constexpr const char* kPartnerTotalsOnUpdate =
    "CREATE TRIGGER IF NOT EXISTS partner_totals_update "
    "AFTER UPDATE OF match_id, player_id, team ON match_participants "
    "BEGIN " RALLYBOARD_PAIRS_OF("OLD", "-1") " " RALLYBOARD_PAIRS_OF("NEW", "1") " END";
// A deleted match's participants go first, while the match (its type and
// scores) can still be read; the cascade then finds none left.
constexpr const char* kPartnerTotalsOnMatchDelete =
    "CREATE TRIGGER IF NOT EXISTS partner_totals_match_delete BEFORE DELETE ON matches "
    "BEGIN DELETE FROM match_participants WHERE match_id = OLD.id; END";
constexpr const char* kPartnerTotalsOnMatchUpdate =
    "CREATE TRIGGER IF NOT EXISTS partner_totals_match_update "
    "AFTER UPDATE OF match_type, team1_score, team2_score ON matches "
    "BEGIN " RALLYBOARD_PAIRS_OF_MATCH("OLD", "-1") " " RALLYBOARD_PAIRS_OF_MATCH("NEW",
                                                                                  "1") " END";

#undef RALLYBOARD_PAIRS_OF
#undef RALLYBOARD_PAIRS_OF_MATCH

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
    // A day's matches by the UTC date the daily outputs select on, in time order.
    "CREATE INDEX IF NOT EXISTS idx_matches_day ON matches(date(timestamp), timestamp)",
    // A player's rows in the order their ratings were built: a correction
    // reads the rows after a match as one range, already in that order.
    "CREATE INDEX IF NOT EXISTS idx_participants_player_match ON "
    "match_participants(player_id, match_id)",
    // Covering twins of idx_participants_player_match and
    // idx_participants_match, for the profile's one pass. Their leading
    // columns end with the row id, so they keep those indexes' order (the
    // key, then the row id): a statement the planner moves onto them reads
    // the same rows in the same order.
    "CREATE INDEX IF NOT EXISTS idx_participants_player_seat ON match_participants(player_id, "
    "match_id, id, team, rating_after, rating_change)",
    "CREATE INDEX IF NOT EXISTS idx_participants_match_seat ON match_participants(match_id, id, "
    "player_id, team)",
    kCreatePartnerTotals,
    kFillPartnerTotals,
    kPartnerTotalsOnInsert,
    kPartnerTotalsOnDelete,
    kPartnerTotalsOnUpdate,
    kPartnerTotalsOnMatchDelete,
    kPartnerTotalsOnMatchUpdate,
};

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

template <class Target>
void migrate(Target& target) {
  for (const char* sql : kMigrations) {
    if (is_blank(sql)) continue;
    auto done = target.execute_script(sql);
    if (!done && done.error().message.find("already exists") == std::string::npos) {
      std::fprintf(stderr, "Migration error: %s\n", done.error().message.c_str());
      std::fflush(stderr);
    }
  }
}

}  // namespace

void run_migrations(Pool& pool) { migrate(pool); }
void run_migrations(Connection& conn) { migrate(conn); }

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
