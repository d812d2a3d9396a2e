// The day's figures as first read: straightforward statements without the
// day index, one participants lookup per match, DISTINCT over the join for
// the top five, and the synergy aggregated over every doubles match. The
// server no longer runs them; they are the reference that store's day
// statements are proved equal to (tests/store/daily_report_test.cpp) and
// timed against (bench/daily_bench.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

inline constexpr const char* kRefMatches =
    "SELECT m.id, m.match_type, m.team1_score, m.team2_score, strftime('%H:%M', "
    "datetime(m.timestamp, '-5 hours')) as match_time FROM matches m WHERE date(m.timestamp) = ? "
    "ORDER BY m.timestamp";
inline constexpr const char* kRefSeats =
    "SELECT p.name, mp.team, mp.rating_change FROM match_participants mp JOIN players p ON "
    "mp.player_id = p.id WHERE mp.match_id = ? ORDER BY mp.team, p.name";
inline constexpr const char* kRefPerformance =
    "SELECT p.name, COALESCE(p.email, '') as email, CAST(COALESCE(SUM(CASE WHEN m.match_type = "
    "'singles' THEN mp.rating_change ELSE 0.0 END), 0.0) AS REAL) as singles_change, "
    "CAST(COALESCE(SUM(CASE WHEN m.match_type = 'doubles' THEN mp.rating_change ELSE 0.0 END), "
    "0.0) AS REAL) as doubles_change FROM players p JOIN match_participants mp ON p.id = "
    "mp.player_id JOIN matches m ON mp.match_id = m.id WHERE date(m.timestamp) = ? GROUP BY p.id, "
    "p.name ORDER BY singles_change + doubles_change DESC";
inline constexpr const char* kRefTopSingles =
    "SELECT DISTINCT p.name, p.singles_rating FROM players p JOIN match_participants mp ON p.id = "
    "mp.player_id ORDER BY p.singles_rating DESC LIMIT 5";
inline constexpr const char* kRefTopDoubles =
    "SELECT DISTINCT p.name, p.doubles_rating FROM players p JOIN match_participants mp ON p.id = "
    "mp.player_id ORDER BY p.doubles_rating DESC LIMIT 5";
inline constexpr const char* kRefSinglesJourney =
    "SELECT m.id, strftime('%H:%M', datetime(m.timestamp, '-5 hours')) as time_str, p.name, "
    "mp.rating_after FROM matches m JOIN match_participants mp ON m.id = mp.match_id JOIN players "
    "p ON mp.player_id = p.id WHERE date(m.timestamp) = ? AND m.match_type = 'singles' ORDER BY "
    "m.timestamp, p.name";
inline constexpr const char* kRefDoublesJourney =
    "SELECT m.id, strftime('%H:%M', datetime(m.timestamp, '-5 hours')) as time_str, p.name, "
    "mp.rating_after FROM matches m JOIN match_participants mp ON m.id = mp.match_id JOIN players "
    "p ON mp.player_id = p.id WHERE date(m.timestamp) = ? AND m.match_type = 'doubles' ORDER BY "
    "m.timestamp, p.name";
inline constexpr const char* kRefSynergy =
    "SELECT p1.name as player1, p2.name as player2, COUNT(*) as games_together, SUM(CASE WHEN "
    "(mp1.team = 1 AND m.team1_score > m.team2_score) OR (mp1.team = 2 AND m.team2_score > "
    "m.team1_score) THEN 1 ELSE 0 END) as wins_together FROM match_participants mp1 JOIN "
    "match_participants mp2 ON mp1.match_id = mp2.match_id AND mp1.player_id < mp2.player_id AND "
    "mp1.team = mp2.team JOIN players p1 ON mp1.player_id = p1.id JOIN players p2 ON "
    "mp2.player_id = p2.id JOIN matches m ON mp1.match_id = m.id WHERE m.match_type = 'doubles' "
    "GROUP BY p1.name, p2.name";

// A row of kRefSeats.
struct RefSeat {
  std::string name;
  std::int32_t team;
  double rating_change;
};

// A row of kRefSynergy.
struct SynergyRow {
  std::string player1;
  std::string player2;
  std::int64_t games_together;
  std::int64_t wins_together;
};

}  // namespace testing_support
