#include "db/migrations.h"

#include <cstdint>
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

// The participant rows partner_totals has counted, as it counted them. An
// INSERT OR REPLACE by another program deletes the row it replaces without
// firing the delete trigger (unless that connection turned recursive
// triggers on), so the insert trigger takes back what the row of the same
// id counted before it counts the new one: the totals cannot drift,
// whatever the other program's settings.
constexpr const char* kCreatePartnerSeats = R"sql(CREATE TABLE IF NOT EXISTS partner_seats (
    id INTEGER PRIMARY KEY,
    match_id INTEGER NOT NULL,
    player_id INTEGER NOT NULL,
    team INTEGER NOT NULL
))sql";

// A new table on a database that has participants already: they are what
// the totals were filled from.
constexpr const char* kFillPartnerSeats =
    R"sql(INSERT INTO partner_seats (id, match_id, player_id, team)
SELECT id, match_id, player_id, team FROM match_participants
WHERE NOT EXISTS (SELECT 1 FROM partner_seats))sql";

// Each trigger adds (or takes back) the pairs one participant row forms with
// the other rows of its side in a doubles match; a pair wins when that side
// won (team 1 only with the greater score).
constexpr const char* kPartnerTotalsOnInsert =
    R"sql(CREATE TRIGGER IF NOT EXISTS partner_totals_insert AFTER INSERT ON match_participants
BEGIN
    INSERT INTO partner_totals (player1_id, player2_id, games_together, wins_together)
    SELECT MIN(s.player_id, o.player_id), MAX(s.player_id, o.player_id), -1,
        -(CASE WHEN (s.team = 1 AND m.team1_score > m.team2_score)
            OR (s.team = 2 AND m.team2_score > m.team1_score) THEN 1 ELSE 0 END)
    FROM partner_seats s JOIN match_participants o ON o.match_id = s.match_id
    JOIN matches m ON m.id = s.match_id
    WHERE s.id = NEW.id AND o.team = s.team AND o.id != s.id AND o.player_id != s.player_id
        AND m.match_type = 'doubles'
    ON CONFLICT (player1_id, player2_id) DO UPDATE SET
        games_together = games_together + excluded.games_together,
        wins_together = wins_together + excluded.wins_together;
    DELETE FROM partner_seats WHERE id = NEW.id;
    INSERT INTO partner_totals (player1_id, player2_id, games_together, wins_together)
    SELECT MIN(NEW.player_id, o.player_id), MAX(NEW.player_id, o.player_id), 1,
        CASE WHEN (NEW.team = 1 AND m.team1_score > m.team2_score)
            OR (NEW.team = 2 AND m.team2_score > m.team1_score) THEN 1 ELSE 0 END
    FROM match_participants o JOIN matches m ON m.id = o.match_id
    WHERE o.match_id = NEW.match_id AND o.team = NEW.team AND o.id != NEW.id
        AND o.player_id != NEW.player_id AND m.match_type = 'doubles'
    ON CONFLICT (player1_id, player2_id) DO UPDATE SET
        games_together = games_together + excluded.games_together,
        wins_together = wins_together + excluded.wins_together;
    INSERT INTO partner_seats (id, match_id, player_id, team)
    VALUES (NEW.id, NEW.match_id, NEW.player_id, NEW.team);
END)sql";

constexpr const char* kPartnerTotalsOnDelete =
    R"sql(CREATE TRIGGER IF NOT EXISTS partner_totals_delete AFTER DELETE ON match_participants
BEGIN
    INSERT INTO partner_totals (player1_id, player2_id, games_together, wins_together)
    SELECT MIN(OLD.player_id, o.player_id), MAX(OLD.player_id, o.player_id), -1,
        -(CASE WHEN (OLD.team = 1 AND m.team1_score > m.team2_score)
            OR (OLD.team = 2 AND m.team2_score > m.team1_score) THEN 1 ELSE 0 END)
    FROM match_participants o JOIN matches m ON m.id = o.match_id
    WHERE o.match_id = OLD.match_id AND o.team = OLD.team AND o.id != OLD.id
        AND o.player_id != OLD.player_id AND m.match_type = 'doubles'
    ON CONFLICT (player1_id, player2_id) DO UPDATE SET
        games_together = games_together + excluded.games_together,
        wins_together = wins_together + excluded.wins_together;
    DELETE FROM partner_seats WHERE id = OLD.id;
END)sql";

constexpr const char* kPartnerTotalsOnUpdate =
    R"sql(CREATE TRIGGER IF NOT EXISTS partner_totals_update
AFTER UPDATE OF match_id, player_id, team ON match_participants
BEGIN
    INSERT INTO partner_totals (player1_id, player2_id, games_together, wins_together)
    SELECT MIN(OLD.player_id, o.player_id), MAX(OLD.player_id, o.player_id), -1,
        -(CASE WHEN (OLD.team = 1 AND m.team1_score > m.team2_score)
            OR (OLD.team = 2 AND m.team2_score > m.team1_score) THEN 1 ELSE 0 END)
    FROM match_participants o JOIN matches m ON m.id = o.match_id
    WHERE o.match_id = OLD.match_id AND o.team = OLD.team AND o.id != OLD.id
        AND o.player_id != OLD.player_id AND m.match_type = 'doubles'
    ON CONFLICT (player1_id, player2_id) DO UPDATE SET
        games_together = games_together + excluded.games_together,
        wins_together = wins_together + excluded.wins_together;
    INSERT INTO partner_totals (player1_id, player2_id, games_together, wins_together)
    SELECT MIN(NEW.player_id, o.player_id), MAX(NEW.player_id, o.player_id), 1,
        CASE WHEN (NEW.team = 1 AND m.team1_score > m.team2_score)
            OR (NEW.team = 2 AND m.team2_score > m.team1_score) THEN 1 ELSE 0 END
    FROM match_participants o JOIN matches m ON m.id = o.match_id
    WHERE o.match_id = NEW.match_id AND o.team = NEW.team AND o.id != NEW.id
        AND o.player_id != NEW.player_id AND m.match_type = 'doubles'
    ON CONFLICT (player1_id, player2_id) DO UPDATE SET
        games_together = games_together + excluded.games_together,
        wins_together = wins_together + excluded.wins_together;
    UPDATE partner_seats SET match_id = NEW.match_id, player_id = NEW.player_id, team = NEW.team
    WHERE id = OLD.id;
END)sql";

// A deleted match's participants go first, while the match (its type and
// scores) can still be read; the cascade then finds none left.
constexpr const char* kPartnerTotalsOnMatchDelete =
    R"sql(CREATE TRIGGER IF NOT EXISTS partner_totals_match_delete BEFORE DELETE ON matches
BEGIN
    DELETE FROM match_participants WHERE match_id = OLD.id;
END)sql";

constexpr const char* kPartnerTotalsOnMatchUpdate =
    R"sql(CREATE TRIGGER IF NOT EXISTS partner_totals_match_update
AFTER UPDATE OF match_type, team1_score, team2_score ON matches
BEGIN
    INSERT INTO partner_totals (player1_id, player2_id, games_together, wins_together)
    SELECT a.player_id, b.player_id, -1,
        -(CASE WHEN (a.team = 1 AND OLD.team1_score > OLD.team2_score)
            OR (a.team = 2 AND OLD.team2_score > OLD.team1_score) THEN 1 ELSE 0 END)
    FROM match_participants a JOIN match_participants b ON a.match_id = b.match_id
        AND a.team = b.team AND a.player_id < b.player_id
    WHERE a.match_id = OLD.id AND OLD.match_type = 'doubles'
    ON CONFLICT (player1_id, player2_id) DO UPDATE SET
        games_together = games_together + excluded.games_together,
        wins_together = wins_together + excluded.wins_together;
    INSERT INTO partner_totals (player1_id, player2_id, games_together, wins_together)
    SELECT a.player_id, b.player_id, 1,
        CASE WHEN (a.team = 1 AND NEW.team1_score > NEW.team2_score)
            OR (a.team = 2 AND NEW.team2_score > NEW.team1_score) THEN 1 ELSE 0 END
    FROM match_participants a JOIN match_participants b ON a.match_id = b.match_id
        AND a.team = b.team AND a.player_id < b.player_id
    WHERE a.match_id = NEW.id AND NEW.match_type = 'doubles'
    ON CONFLICT (player1_id, player2_id) DO UPDATE SET
        games_together = games_together + excluded.games_together,
        wins_together = wins_together + excluded.wins_together;
END)sql";

// Triggers of an older schema, which kept the totals without partner_seats:
// replaced by the ones above (see kReplaced).
constexpr const char* kOldPartnerTriggers =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'partner_totals_insert' "
    "AND sql NOT LIKE '%partner_seats%'";
constexpr const char* kDropOldPartnerTriggers = R"sql(DROP TRIGGER IF EXISTS partner_totals_insert;
DROP TRIGGER IF EXISTS partner_totals_delete;
DROP TRIGGER IF EXISTS partner_totals_update)sql";

// Each player's matches, wins and rating changes per format, summed over
// every UTC day (the first ten characters of the timestamp) up to and
// including `day`, one row per day they played; kept by the triggers below.
// A season's standings are then two rows per player (its last day less the
// day before its first) instead of a pass over its matches. last_match_id is
// the greatest match id up to that day: readers find the player's latest
// row of a season at or below it. Keeping the sums costs a correction of an
// old match one update per later day of each of its players.
constexpr const char* kCreateDayTotals = R"sql(CREATE TABLE IF NOT EXISTS player_day_totals (
    doubles INTEGER NOT NULL,
    player_id INTEGER NOT NULL,
    day TEXT NOT NULL,
    matches INTEGER NOT NULL,
    wins INTEGER NOT NULL,
    change_sum REAL NOT NULL,
    last_match_id INTEGER NOT NULL,
    PRIMARY KEY (doubles, player_id, day)
) WITHOUT ROWID)sql";

// What player_day_totals counted of each participant row, as it counted it,
// so that taking a row back needs neither the row nor its match as they were
// (an INSERT OR REPLACE by another program deletes without the delete
// trigger; see partner_seats). A win follows the rating rule: team 1 only
// with the greater score.
constexpr const char* kCreateDaySeats = R"sql(CREATE TABLE IF NOT EXISTS day_seats (
    id INTEGER PRIMARY KEY,
    match_id INTEGER NOT NULL,
    player_id INTEGER NOT NULL,
    doubles INTEGER NOT NULL,
    day TEXT NOT NULL,
    win INTEGER NOT NULL,
    rating_change REAL NOT NULL
))sql";

constexpr const char* kFillDaySeats =
    R"sql(INSERT INTO day_seats (id, match_id, player_id, doubles, day, win, rating_change)
SELECT mp.id, mp.match_id, mp.player_id, m.match_type = 'doubles', substr(m.timestamp, 1, 10),
    CASE WHEN (mp.team = 1 AND m.team1_score > m.team2_score)
        OR (mp.team = 2 AND m.team1_score <= m.team2_score) THEN 1 ELSE 0 END, mp.rating_change
FROM match_participants mp JOIN matches m ON m.id = mp.match_id
WHERE NOT EXISTS (SELECT 1 FROM day_seats))sql";

constexpr const char* kFillDayTotals = R"sql(INSERT INTO player_day_totals
    (doubles, player_id, day, matches, wins, change_sum, last_match_id)
SELECT doubles, player_id, day, SUM(n) OVER upto, SUM(w) OVER upto, SUM(c) OVER upto,
    MAX(last) OVER upto
FROM (SELECT doubles, player_id, day, COUNT(*) AS n, SUM(win) AS w, SUM(rating_change) AS c,
        MAX(match_id) AS last
    FROM day_seats GROUP BY doubles, player_id, day)
WHERE NOT EXISTS (SELECT 1 FROM player_day_totals)
WINDOW upto AS (PARTITION BY doubles, player_id ORDER BY day))sql";

// The trigger bodies' two steps: take back what seat {id} counted (its
// delete trigger below, which a fresh row never fires), and count
// participant row {row} as it now stands (its day's row first made, from
// the day before it, when the player had none: most rows find theirs and
// skip that join).
#define RALLYBOARD_DAY_TAKE_BACK(id) "DELETE FROM day_seats WHERE id = " id ";"
#define RALLYBOARD_DAY_COUNT(row)                                                            \
  "INSERT INTO day_seats (id, match_id, player_id, doubles, day, win, rating_change) "       \
  "SELECT " row ".id, " row ".match_id, " row                                                \
  ".player_id, m.match_type = 'doubles', "                                                   \
  "substr(m.timestamp, 1, 10), CASE WHEN (" row                                              \
  ".team = 1 AND m.team1_score > m.team2_score) OR (" row                                    \
  ".team = 2 AND m.team1_score <= m.team2_score) THEN 1 ELSE 0 END, " row                    \
  ".rating_change FROM matches m WHERE m.id = " row                                          \
  ".match_id; "                                                                              \
  "INSERT INTO player_day_totals (doubles, player_id, day, matches, wins, change_sum, "      \
  "last_match_id) SELECT s.doubles, s.player_id, s.day, IFNULL(prev.matches, 0), "           \
  "IFNULL(prev.wins, 0), IFNULL(prev.change_sum, 0.0), IFNULL(prev.last_match_id, 0) "       \
  "FROM day_seats s LEFT JOIN player_day_totals prev ON prev.doubles = s.doubles "           \
  "AND prev.player_id = s.player_id AND prev.day = (SELECT MAX(day) FROM player_day_totals " \
  "WHERE doubles = s.doubles AND player_id = s.player_id AND day < s.day) WHERE s.id = " row \
  ".id AND NOT EXISTS (SELECT 1 FROM player_day_totals d WHERE d.doubles = s.doubles AND "   \
  "d.player_id = s.player_id AND d.day = s.day) "                                            \
  "ON CONFLICT (doubles, player_id, day) DO NOTHING; "                                       \
  "UPDATE player_day_totals SET matches = matches + 1, wins = wins + s.win, "                \
  "change_sum = change_sum + s.rating_change, last_match_id = MAX(last_match_id, "           \
  "s.match_id) FROM (SELECT doubles, player_id, day, win, rating_change, match_id "          \
  "FROM day_seats WHERE id = " row                                                           \
  ".id) AS s WHERE player_day_totals.doubles = s.doubles "                                   \
  "AND player_day_totals.player_id = s.player_id AND player_day_totals.day >= s.day;"

constexpr const char* kDayTotalsOnInsert =
    "CREATE TRIGGER IF NOT EXISTS day_totals_insert AFTER INSERT ON match_participants "
    "BEGIN " RALLYBOARD_DAY_TAKE_BACK("NEW.id") RALLYBOARD_DAY_COUNT("NEW") " END";
constexpr const char* kDayTotalsOnDelete =
    "CREATE TRIGGER IF NOT EXISTS day_totals_delete AFTER DELETE ON match_participants "
    "BEGIN " RALLYBOARD_DAY_TAKE_BACK("OLD.id") " END";
constexpr const char* kDayTotalsOnUpdate =
    "CREATE TRIGGER IF NOT EXISTS day_totals_update AFTER UPDATE OF id, match_id, player_id, "
    "team, rating_change ON match_participants BEGIN " RALLYBOARD_DAY_TAKE_BACK("OLD.id")
        RALLYBOARD_DAY_COUNT("NEW") " END";
// A seat leaves: what it counted is taken back from its day on.
constexpr const char* kDayTotalsOnSeatDelete =
    R"sql(CREATE TRIGGER IF NOT EXISTS day_seats_take_back AFTER DELETE ON day_seats
BEGIN
    UPDATE player_day_totals SET matches = matches - 1, wins = wins - OLD.win,
        change_sum = change_sum - OLD.rating_change
    WHERE doubles = OLD.doubles AND player_id = OLD.player_id AND day >= OLD.day;
END)sql";
#undef RALLYBOARD_DAY_TAKE_BACK
// Triggers of an older schema, which took a seat back in their own bodies,
// statements that every fresh row ran for nothing: replaced by the ones
// above where the seats' delete trigger is missing (see kReplaced).
#define RALLYBOARD_TRIGGER_WITHOUT(old, missing)                               \
  "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = '" old \
  "' AND NOT "                                                                 \
  "EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = '" missing "')"
constexpr const char* kOldDayTriggers =
    RALLYBOARD_TRIGGER_WITHOUT("day_totals_insert", "day_seats_take_back");
constexpr const char* kDropOldDayTriggers = R"sql(DROP TRIGGER IF EXISTS day_totals_insert;
DROP TRIGGER IF EXISTS day_totals_delete;
DROP TRIGGER IF EXISTS day_totals_update)sql";
#undef RALLYBOARD_DAY_COUNT

// A match whose type, scores or time change: each of its rows is counted
// again by the participants' update trigger, which reads the match anew.
constexpr const char* kDayTotalsOnMatchUpdate =
    R"sql(CREATE TRIGGER IF NOT EXISTS day_totals_match_update
AFTER UPDATE OF match_type, team1_score, team2_score, timestamp ON matches
BEGIN
    UPDATE match_participants SET rating_change = rating_change WHERE match_id = NEW.id;
END)sql";

// What a profile shows, kept by the triggers below on every write of matches
// and participants, whichever program makes it, so that a profile reads a
// few dozen rows instead of a pass over every match the player played.
//
// profile_seats: each participant row as counted, with its match's columns
// (NULL when the match row is missing) and its win and loss under the
// profile's rule (equal scores are neither). Its index on (player_id,
// timestamp, match_id, id) gives the latest matches in the lists' order.
constexpr const char* kCreateProfileSeats = R"sql(CREATE TABLE IF NOT EXISTS profile_seats (
    id INTEGER PRIMARY KEY,
    match_id INTEGER,
    player_id INTEGER,
    team INTEGER,
    rating_change REAL,
    match_type TEXT,
    team1_score INTEGER,
    team2_score INTEGER,
    timestamp TEXT,
    win INTEGER,
    loss INTEGER
))sql";

// Per player: distinct matches and wins over the player's seats.
constexpr const char* kCreateProfileTotals = R"sql(CREATE TABLE IF NOT EXISTS profile_totals (
    player_id INTEGER PRIMARY KEY,
    matches INTEGER NOT NULL,
    wins INTEGER NOT NULL
))sql";

// Per player and other player on the other side (partner 0) or beside them
// in a doubles match (partner 1): one pair for each two seats of the match,
// with the player's seat's win and loss. Rows stay at zero once counted.
constexpr const char* kCreateProfilePairTotals =
    R"sql(CREATE TABLE IF NOT EXISTS profile_pair_totals (
    player_id INTEGER NOT NULL,
    partner INTEGER NOT NULL,
    other_id INTEGER NOT NULL,
    pairs INTEGER NOT NULL,
    wins INTEGER NOT NULL,
    losses INTEGER NOT NULL,
    PRIMARY KEY (player_id, partner, other_id)
) WITHOUT ROWID)sql";

// Each partner pair with the player's rating change, in the order the
// average is summed (match, then seat): a sum kept as matches come and go
// would differ from a fresh sum in its last bits, so readers add the few
// rows of the partners they show.
constexpr const char* kCreateProfilePartnerRows =
    R"sql(CREATE TABLE IF NOT EXISTS profile_partner_rows (
    player_id INTEGER NOT NULL,
    partner_id INTEGER NOT NULL,
    match_id INTEGER NOT NULL,
    seat_id INTEGER NOT NULL,
    partner_seat_id INTEGER NOT NULL,
    rating_change REAL,
    PRIMARY KEY (player_id, partner_id, match_id, seat_id, partner_seat_id)
) WITHOUT ROWID)sql";

#define RALLYBOARD_PROFILE_WIN(t)                                       \
  "CASE WHEN (" t ".team = 1 AND m.team1_score > m.team2_score) OR (" t \
  ".team = 2 AND m.team2_score > m.team1_score) THEN 1 ELSE 0 END"
#define RALLYBOARD_PROFILE_LOSS(t)                                      \
  "CASE WHEN (" t ".team = 1 AND m.team1_score < m.team2_score) OR (" t \
  ".team = 2 AND m.team2_score < m.team1_score) THEN 1 ELSE 0 END"
#define RALLYBOARD_PROFILE_SEATS_FROM(where)                                                \
  "INSERT INTO profile_seats (id, match_id, player_id, team, rating_change, "               \
  "match_type, team1_score, team2_score, timestamp, win, loss) SELECT mp.id, mp.match_id, " \
  "mp.player_id, mp.team, mp.rating_change, m.match_type, m.team1_score, "                  \
  "m.team2_score, m.timestamp, " RALLYBOARD_PROFILE_WIN("mp") ", " RALLYBOARD_PROFILE_LOSS( \
      "mp") " FROM match_participants mp LEFT JOIN matches m ON m.id = mp.match_id WHERE " where
// Adds (sign "") or takes back (sign "-") the seats of the matches `where`
// picks from s.
#define RALLYBOARD_PROFILE_TOTALS(sign, where)                                       \
  "INSERT INTO profile_totals (player_id, matches, wins) SELECT s.player_id, " sign  \
  "COUNT(DISTINCT s.match_id), " sign "SUM(s.win) FROM profile_seats s WHERE " where \
  " GROUP BY s.player_id ON CONFLICT (player_id) DO UPDATE SET matches = matches + " \
  "excluded.matches, wins = wins + excluded.wins"
#define RALLYBOARD_PROFILE_PAIRS(sign, where)                                                     \
  "INSERT INTO profile_pair_totals (player_id, partner, other_id, pairs, wins, losses) "          \
  "SELECT s.player_id, o.team = s.team, o.player_id, " sign "COUNT(*), " sign "SUM(s.win), " sign \
  "SUM(s.loss) FROM profile_seats s JOIN profile_seats o ON o.match_id = s.match_id "             \
  "WHERE " where                                                                                  \
  " AND o.player_id != s.player_id AND s.match_type IS NOT NULL AND (o.team != s.team OR "        \
  "s.match_type = 'doubles') GROUP BY s.player_id, o.team = s.team, o.player_id "                 \
  "ON CONFLICT (player_id, partner, other_id) DO UPDATE SET pairs = pairs + excluded.pairs, "     \
  "wins = wins + excluded.wins, losses = losses + excluded.losses"
#define RALLYBOARD_PROFILE_PARTNER_ROWS(where)                                                \
  "INSERT INTO profile_partner_rows (player_id, partner_id, match_id, seat_id, "              \
  "partner_seat_id, rating_change) SELECT s.player_id, o.player_id, s.match_id, s.id, o.id, " \
  "s.rating_change FROM profile_seats s JOIN profile_seats o ON o.match_id = s.match_id "     \
  "WHERE " where                                                                              \
  " AND o.team = s.team AND o.player_id != s.player_id AND s.match_type = 'doubles'"
// Filled from the stored matches when the tables are new; the totals from
// the seats, so that a fill cut short goes on where it stopped.
constexpr const char* kFillProfileSeats =
    RALLYBOARD_PROFILE_SEATS_FROM("NOT EXISTS (SELECT 1 FROM profile_seats)");
constexpr const char* kFillProfileTotals =
    RALLYBOARD_PROFILE_TOTALS("", "NOT EXISTS (SELECT 1 FROM profile_totals)");
constexpr const char* kFillProfilePairTotals =
    RALLYBOARD_PROFILE_PAIRS("", "NOT EXISTS (SELECT 1 FROM profile_pair_totals)");
constexpr const char* kFillProfilePartnerRows =
    RALLYBOARD_PROFILE_PARTNER_ROWS("NOT EXISTS (SELECT 1 FROM profile_partner_rows)");

// A match whose own row changes is counted again whole: its seats leave
// (each taken back by the seats' delete trigger), then are read anew.
// Counted one seat at a time, without sorters; the upserts add up the rows
// of one key. A seat counts its player's match when no seat of the same
// player and match has a lower id, so each player and match counts once.
#define RALLYBOARD_PROFILE_TOTALS_EACH(where)                                              \
  "INSERT INTO profile_totals (player_id, matches, wins) SELECT s.player_id, "             \
  "(NOT EXISTS (SELECT 1 FROM profile_seats lo WHERE lo.match_id = s.match_id AND "        \
  "lo.player_id = s.player_id AND lo.id < s.id)), s.win FROM profile_seats s WHERE " where \
  " ON CONFLICT (player_id) DO UPDATE SET matches = matches + excluded.matches, wins = "   \
  "wins + excluded.wins; "
#define RALLYBOARD_PROFILE_PAIRS_EACH(where)                                                 \
  "INSERT INTO profile_pair_totals (player_id, partner, other_id, pairs, wins, losses) "     \
  "SELECT s.player_id, o.team = s.team, o.player_id, 1, s.win, s.loss FROM profile_seats s " \
  "JOIN profile_seats o ON o.match_id = s.match_id WHERE " where                             \
  " AND o.player_id != s.player_id AND s.match_type IS NOT NULL AND (o.team != s.team OR "   \
  "s.match_type = 'doubles') ON CONFLICT (player_id, partner, other_id) DO UPDATE SET "      \
  "pairs = pairs + excluded.pairs, wins = wins + excluded.wins, losses = losses + "          \
  "excluded.losses; "
#define RALLYBOARD_PROFILE_COUNT(m)                 \
  RALLYBOARD_PROFILE_TOTALS_EACH("s.match_id = " m) \
  RALLYBOARD_PROFILE_PAIRS_EACH("s.match_id = " m)  \
  RALLYBOARD_PROFILE_PARTNER_ROWS("s.match_id = " m) "; "
// One seat `x` counted in (sign "") or taken back (sign "-"), with the
// pairs it forms both ways with the other seats `o` of its match, which
// `from` names (a FROM clause and the head of its WHERE): every
// contribution reads only the seats' own kept columns, so taking one back
// removes exactly what adding it counted, in any order. Its player's match
// counts while any seat of that player and match is kept.
#define RALLYBOARD_PROFILE_PAIR_WAY(sign, x, from, a, b)                                     \
  "INSERT INTO profile_pair_totals (player_id, partner, other_id, pairs, wins, losses) "     \
  "SELECT " a ".player_id, o.team = " x ".team, " b ".player_id, " sign "1, " sign a         \
  ".win, " sign a ".loss FROM " from " o.player_id != " x ".player_id AND " a                \
  ".match_type IS NOT NULL AND (o.team != " x ".team OR " a                                  \
  ".match_type = 'doubles') ON CONFLICT (player_id, partner, other_id) DO UPDATE SET pairs " \
  "= pairs + excluded.pairs, wins = wins + excluded.wins, losses = losses + "                \
  "excluded.losses; "
#define RALLYBOARD_PROFILE_ONE(sign, x, from, seat_from)                                 \
  RALLYBOARD_PROFILE_PAIR_WAY(sign, x, from, x, "o")                                     \
  RALLYBOARD_PROFILE_PAIR_WAY(sign, x, from, "o", x)                                     \
  "INSERT INTO profile_totals (player_id, matches, wins) SELECT " x ".player_id, " sign  \
  "(NOT EXISTS (SELECT 1 FROM profile_seats lo WHERE lo.match_id = " x                   \
  ".match_id AND "                                                                       \
  "lo.player_id = " x ".player_id AND lo.id != " x ".id)), " sign x ".win" seat_from     \
  " ON CONFLICT (player_id) DO UPDATE SET matches = matches + excluded.matches, wins = " \
  "wins + excluded.wins; "
// The seat kept under id `x`, if any, leaves (its delete trigger below
// takes back what it counted). This also takes back a seat that an INSERT
// OR REPLACE removed without the participants' delete trigger, before the
// row of the same id counts.
#define RALLYBOARD_PROFILE_DROP_SEAT(x) "DELETE FROM profile_seats WHERE id = " x "; "
// Participant row `r` joins its match as it now stands.
#define RALLYBOARD_PROFILE_ADD_SEAT(r)              \
  RALLYBOARD_PROFILE_SEATS_FROM("mp.id = " r ".id") \
  "; " RALLYBOARD_PROFILE_ONE(                                                                  \
      "", "s",                                                                                  \
      "profile_seats s JOIN profile_seats o ON o.match_id = s.match_id WHERE s.id = " r         \
      ".id AND",                                                                                \
      " FROM profile_seats s WHERE s.id = " r ".id")                                            \
      RALLYBOARD_PROFILE_PARTNER_ROWS("s.id = " r ".id") "; "                                   \
      "INSERT INTO profile_partner_rows (player_id, partner_id, match_id, seat_id, "            \
      "partner_seat_id, rating_change) SELECT o.player_id, s.player_id, o.match_id, o.id, "     \
      "s.id, o.rating_change FROM profile_seats s JOIN profile_seats o ON o.match_id = "        \
      "s.match_id WHERE s.id = " r ".id AND o.team = s.team AND o.player_id != s.player_id "    \
      "AND o.match_type = 'doubles'; "
// Every seat of match `m` read again from the participants and the match.
#define RALLYBOARD_PROFILE_RECOUNT_MATCH(m)       \
  "DELETE FROM profile_seats WHERE match_id = " m \
  "; " RALLYBOARD_PROFILE_SEATS_FROM("mp.match_id = " m) "; " RALLYBOARD_PROFILE_COUNT(m)

// A seat that leaves, however it leaves, takes back what it counted from
// the seats of its match still kept, and its partner rows, found by their
// key (player, partner, match): its own, then those naming it as the
// partner's seat. A fresh participant row finds no seat and fires nothing.
constexpr const char* kProfileOnSeatDelete =
    "CREATE TRIGGER IF NOT EXISTS profile_seats_take_back AFTER DELETE ON profile_seats "
    "BEGIN " RALLYBOARD_PROFILE_ONE(
        "-", "OLD", "profile_seats o WHERE o.match_id = OLD.match_id AND", "") R"sql(
    DELETE FROM profile_partner_rows WHERE player_id = OLD.player_id
        AND partner_id IN (SELECT player_id FROM profile_seats WHERE match_id = OLD.match_id)
        AND match_id = OLD.match_id AND seat_id = OLD.id;
    DELETE FROM profile_partner_rows
    WHERE player_id IN (SELECT player_id FROM profile_seats WHERE match_id = OLD.match_id)
        AND partner_id = OLD.player_id AND match_id = OLD.match_id AND partner_seat_id = OLD.id;
END)sql";
constexpr const char* kProfileOnInsert =
    "CREATE TRIGGER IF NOT EXISTS profile_seats_insert AFTER INSERT ON match_participants "
    "BEGIN " RALLYBOARD_PROFILE_DROP_SEAT("NEW.id") RALLYBOARD_PROFILE_ADD_SEAT("NEW") " END";
constexpr const char* kProfileOnDelete =
    "CREATE TRIGGER IF NOT EXISTS profile_seats_delete AFTER DELETE ON match_participants "
    "BEGIN " RALLYBOARD_PROFILE_DROP_SEAT("OLD.id") " END";
constexpr const char* kProfileOnUpdate =
    "CREATE TRIGGER IF NOT EXISTS profile_seats_update AFTER UPDATE OF id, match_id, player_id, "
    "team ON match_participants BEGIN " RALLYBOARD_PROFILE_DROP_SEAT("OLD.id")
        RALLYBOARD_PROFILE_DROP_SEAT("NEW.id") RALLYBOARD_PROFILE_ADD_SEAT("NEW") " END";
// A correction moves the ratings of every later row and leaves their
// changes: the seats keep no rating (readers take rating_after from the
// participant row), so that replay costs nothing here.
constexpr const char* kProfileOnRatingChange =
    R"sql(CREATE TRIGGER IF NOT EXISTS profile_seats_rating_change
AFTER UPDATE OF rating_change ON match_participants
BEGIN
    UPDATE profile_seats SET rating_change = NEW.rating_change WHERE id = NEW.id;
    UPDATE profile_partner_rows SET rating_change = NEW.rating_change
    WHERE (player_id, partner_id, match_id) IN (SELECT s.player_id, o.player_id, s.match_id
        FROM profile_seats s JOIN profile_seats o ON o.match_id = s.match_id WHERE s.id = NEW.id)
    AND seat_id = NEW.id;
END)sql";
// A match row that comes, goes or changes: its seats read it again. A
// recording writes the match first, when it has no rows yet, and a delete
// has taken its rows first (partner_totals_match_delete): nothing to do.
#define RALLYBOARD_PROFILE_ANY_ROWS(id)                                \
  "WHEN EXISTS (SELECT 1 FROM match_participants WHERE match_id = " id \
  ") OR EXISTS (SELECT 1 FROM profile_seats WHERE match_id = " id ") "
constexpr const char* kProfileOnMatchInsert =
    "CREATE TRIGGER IF NOT EXISTS profile_seats_match_insert AFTER INSERT ON "
    "matches " RALLYBOARD_PROFILE_ANY_ROWS("NEW.id") "BEGIN " RALLYBOARD_PROFILE_RECOUNT_MATCH(
        "NEW.id") " END";
constexpr const char* kProfileOnMatchDelete =
    "CREATE TRIGGER IF NOT EXISTS profile_seats_match_delete AFTER DELETE ON "
    "matches " RALLYBOARD_PROFILE_ANY_ROWS("OLD.id") "BEGIN " RALLYBOARD_PROFILE_RECOUNT_MATCH(
        "OLD.id") " END";
constexpr const char* kProfileOnMatchUpdate =
    "CREATE TRIGGER IF NOT EXISTS profile_seats_match_update AFTER UPDATE OF id, match_type, "
    "team1_score, team2_score, timestamp ON matches BEGIN " RALLYBOARD_PROFILE_RECOUNT_MATCH(
        "NEW.id") " END";
// A match given another id leaves its rows, if any, without their match.
constexpr const char* kProfileOnMatchRenumber =
    "CREATE TRIGGER IF NOT EXISTS profile_seats_match_renumber AFTER UPDATE OF id ON matches "
    "WHEN OLD.id != NEW.id BEGIN " RALLYBOARD_PROFILE_RECOUNT_MATCH("OLD.id") " END";
// See kOldDayTriggers.
constexpr const char* kOldProfileTriggers =
    RALLYBOARD_TRIGGER_WITHOUT("profile_seats_insert", "profile_seats_take_back");
#undef RALLYBOARD_TRIGGER_WITHOUT
constexpr const char* kDropOldProfileTriggers = R"sql(DROP TRIGGER IF EXISTS profile_seats_insert;
DROP TRIGGER IF EXISTS profile_seats_delete;
DROP TRIGGER IF EXISTS profile_seats_update;
DROP TRIGGER IF EXISTS profile_seats_match_insert;
DROP TRIGGER IF EXISTS profile_seats_match_delete;
DROP TRIGGER IF EXISTS profile_seats_match_update;
DROP TRIGGER IF EXISTS profile_seats_match_renumber)sql";
#undef RALLYBOARD_PROFILE_WIN
#undef RALLYBOARD_PROFILE_LOSS
#undef RALLYBOARD_PROFILE_SEATS_FROM
#undef RALLYBOARD_PROFILE_TOTALS
#undef RALLYBOARD_PROFILE_PAIRS
#undef RALLYBOARD_PROFILE_PARTNER_ROWS
#undef RALLYBOARD_PROFILE_TOTALS_EACH
#undef RALLYBOARD_PROFILE_PAIRS_EACH
#undef RALLYBOARD_PROFILE_COUNT
#undef RALLYBOARD_PROFILE_DROP_SEAT
#undef RALLYBOARD_PROFILE_PAIR_WAY
#undef RALLYBOARD_PROFILE_ONE
#undef RALLYBOARD_PROFILE_ADD_SEAT
#undef RALLYBOARD_PROFILE_RECOUNT_MATCH
#undef RALLYBOARD_PROFILE_ANY_ROWS
// The home page's counts, one row, kept by the triggers below so that the
// page never counts the tables. Another program can make them drift (an
// INSERT OR REPLACE without recursive triggers deletes without the delete
// trigger); the reader takes the true counts once after every change that
// no session of this server made (store/overview.h) and keeps the
// difference, so the triggers only need to follow this server's writes.
constexpr const char* kCreateClubCounts = R"sql(CREATE TABLE IF NOT EXISTS club_counts (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    players INTEGER NOT NULL,
    matches INTEGER NOT NULL,
    sessions INTEGER NOT NULL
))sql";
constexpr const char* kFillClubCounts =
    R"sql(INSERT INTO club_counts (id, players, matches, sessions)
SELECT 1, (SELECT COUNT(*) FROM players), (SELECT COUNT(*) FROM matches),
    (SELECT COUNT(*) FROM sessions)
WHERE NOT EXISTS (SELECT 1 FROM club_counts))sql";
#define RALLYBOARD_CLUB_COUNT(table, column)                                         \
  "CREATE TRIGGER IF NOT EXISTS club_counts_" table "_insert AFTER INSERT ON " table \
  " BEGIN UPDATE club_counts SET " column " = " column                               \
  " + 1; END; "                                                                      \
  "CREATE TRIGGER IF NOT EXISTS club_counts_" table "_delete AFTER DELETE ON " table \
  " BEGIN UPDATE club_counts SET " column " = " column " - 1; END"
constexpr const char* kClubCountTriggers =
    RALLYBOARD_CLUB_COUNT("players", "players") ";" RALLYBOARD_CLUB_COUNT(
        "matches", "matches") ";" RALLYBOARD_CLUB_COUNT("sessions", "sessions");
#undef RALLYBOARD_CLUB_COUNT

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
    // The daily outputs find a day's matches as a range of
    // idx_matches_timestamp, which holds every timestamp in the form this
    // server writes; the few in any other form ('now', a time zone, a
    // Julian day number), whose date() cannot be known from the text, are
    // kept here. An index on date(timestamp) itself would refuse a row
    // whose timestamp is 'now'.
    "DROP INDEX IF EXISTS idx_matches_day",
    "CREATE INDEX IF NOT EXISTS idx_matches_odd_time ON matches(timestamp) WHERE timestamp NOT "
    "GLOB "
    "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'",
    // A player's rows in the order their ratings were built: a correction
    // reads the rows after a match as one range, already in that order.
    "CREATE INDEX IF NOT EXISTS idx_participants_player_match ON "
    "match_participants(player_id, match_id)",
    // Covering twins of idx_participants_player_match and
    // idx_participants_match, made for an earlier profile read. Their leading
    // columns end with the row id, so they keep those indexes' order (the
    // key, then the row id): a statement the planner moves onto them reads
    // the same rows in the same order.
    "CREATE INDEX IF NOT EXISTS idx_participants_player_seat ON match_participants(player_id, "
    "match_id, id, team, rating_after, rating_change)",
    "CREATE INDEX IF NOT EXISTS idx_participants_match_seat ON match_participants(match_id, id, "
    "player_id, team)",
    kCreatePartnerTotals,
    kFillPartnerTotals,
    kCreatePartnerSeats,
    kFillPartnerSeats,
    kPartnerTotalsOnInsert,
    kPartnerTotalsOnDelete,
    kPartnerTotalsOnUpdate,
    kPartnerTotalsOnMatchDelete,
    kPartnerTotalsOnMatchUpdate,
    // Retirement and seasons live in tables of their own, so that the
    // tables above keep their columns.
    "CREATE TABLE IF NOT EXISTS retired_players ("
    "player_id INTEGER PRIMARY KEY REFERENCES players(id) ON DELETE CASCADE, "
    "retired_at TEXT NOT NULL DEFAULT (datetime('now')))",
    // Days are UTC dates "YYYY-MM-DD", as the match timestamps; no last day
    // for a season still open. The server keeps them from overlapping.
    "CREATE TABLE IF NOT EXISTS seasons (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL, first_day TEXT NOT NULL, last_day TEXT)",
    kCreateDayTotals,
    kCreateDaySeats,
    "CREATE INDEX IF NOT EXISTS idx_day_seats_match ON day_seats(match_id)",
    kFillDaySeats,
    kFillDayTotals,
    kDayTotalsOnSeatDelete,
    kDayTotalsOnInsert,
    kDayTotalsOnDelete,
    kDayTotalsOnUpdate,
    kDayTotalsOnMatchUpdate,
    // One-time tokens of the forms that change data, written in the change's
    // own transaction: a form posted again (a double tap, Back and submit)
    // finds its token here and changes nothing, across restarts too.
    "CREATE TABLE IF NOT EXISTS form_tokens (id INTEGER PRIMARY KEY, token TEXT NOT NULL UNIQUE)",
    kCreateProfileSeats,
    "CREATE INDEX IF NOT EXISTS idx_profile_seats_match ON profile_seats(match_id)",
    "CREATE INDEX IF NOT EXISTS idx_profile_seats_latest ON profile_seats(player_id, timestamp, "
    "match_id, id) WHERE match_type IS NOT NULL",
    kCreateProfileTotals,
    kCreateProfilePairTotals,
    kCreateProfilePartnerRows,
    kFillProfileSeats,
    kFillProfileTotals,
    kFillProfilePairTotals,
    kFillProfilePartnerRows,
    kProfileOnSeatDelete,
    kProfileOnInsert,
    kProfileOnDelete,
    kProfileOnUpdate,
    kProfileOnRatingChange,
    kProfileOnMatchInsert,
    kProfileOnMatchDelete,
    kProfileOnMatchUpdate,
    kProfileOnMatchRenumber,
    kCreateClubCounts,
    kFillClubCounts,
    kClubCountTriggers,
    // The sessions list and its pages, newest first with ties by id, read
    // from the index instead of sorting every session.
    "CREATE INDEX IF NOT EXISTS idx_sessions_start_time ON sessions(start_time, id DESC)",
};

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Triggers of an older schema, dropped where found just before the first of
// the triggers that replace them is created (the list creates only what is
// missing). A start cut short in between finds the old ones gone, or the
// new ones made, and goes on.
struct Replaced {
  const char* before;
  const char* found;
  const char* drop;
};
constexpr Replaced kReplaced[] = {
    {kPartnerTotalsOnInsert, kOldPartnerTriggers, kDropOldPartnerTriggers},
    {kDayTotalsOnSeatDelete, kOldDayTriggers, kDropOldDayTriggers},
    {kProfileOnSeatDelete, kOldProfileTriggers, kDropOldProfileTriggers},
};

void migrate(Connection& target) {
  for (const char* sql : kMigrations) {
    if (is_blank(sql)) continue;
    for (const Replaced& old : kReplaced) {
      if (sql != old.before || target.fetch_one<std::int64_t>(old.found).value_or(0) == 0) {
        continue;
      }
      if (auto dropped = target.execute_script(old.drop); !dropped) {
        std::fprintf(stderr, "Migration error: %s\n", dropped.error().message.c_str());
      }
    }
    auto done = target.execute_script(sql);
    if (!done && done.error().message.find("already exists") == std::string::npos) {
      std::fprintf(stderr, "Migration error: %s\n", done.error().message.c_str());
      std::fflush(stderr);
    }
  }
}

}  // namespace

// On one connection outside any transaction: this runs alone, before the
// server accepts a request.
void run_migrations(Pool& pool) {
  auto conn = pool.acquire({});
  if (!conn) {
    for (const char* sql : kMigrations) {
      if (is_blank(sql)) continue;
      std::fprintf(stderr, "Migration error: %s\n", conn.error().message.c_str());
    }
    std::fflush(stderr);
    return;
  }
  migrate(**conn);
}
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
