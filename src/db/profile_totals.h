// The profile's kept tables (profile_seats, profile_totals,
// profile_pair_totals, profile_partner_rows; kept by triggers, see
// migrations.cpp) against a fresh count from the matches and participants
// as they stand. Rows of the totals left at zero count as absent.
#pragma once

namespace db {

// One row of four counts: the rows that are in one side and not in the
// other, for the seats, the player totals, the pair totals and the partner
// rows. All four are 0 when the kept tables agree. A pass over every
// participant row: for `rallyboard check` and tests, not for a request.
inline constexpr const char* kProfileTotalsDrift = R"sql(
WITH fresh_seats AS (
    SELECT mp.id, mp.match_id, mp.player_id, mp.team, mp.rating_change,
        m.match_type, m.team1_score, m.team2_score, m.timestamp,
        CASE WHEN (mp.team = 1 AND m.team1_score > m.team2_score)
            OR (mp.team = 2 AND m.team2_score > m.team1_score) THEN 1 ELSE 0 END AS win,
        CASE WHEN (mp.team = 1 AND m.team1_score < m.team2_score)
            OR (mp.team = 2 AND m.team2_score < m.team1_score) THEN 1 ELSE 0 END AS loss
    FROM match_participants mp LEFT JOIN matches m ON m.id = mp.match_id),
kept_seats AS (
    SELECT id, match_id, player_id, team, rating_change, match_type,
        team1_score, team2_score, timestamp, win, loss FROM profile_seats),
fresh_totals AS (
    SELECT player_id, COUNT(DISTINCT match_id), SUM(win) FROM fresh_seats GROUP BY player_id),
kept_totals AS (
    SELECT player_id, matches, wins FROM profile_totals WHERE matches != 0 OR wins != 0),
fresh_pairs AS (
    SELECT s.player_id, o.team = s.team, o.player_id, COUNT(*), SUM(s.win), SUM(s.loss)
    FROM fresh_seats s JOIN match_participants o ON o.match_id = s.match_id
    WHERE o.player_id != s.player_id AND s.match_type IS NOT NULL
        AND (o.team != s.team OR s.match_type = 'doubles')
    GROUP BY s.player_id, o.team = s.team, o.player_id),
kept_pairs AS (
    SELECT player_id, partner, other_id, pairs, wins, losses FROM profile_pair_totals
    WHERE pairs != 0 OR wins != 0 OR losses != 0),
fresh_partner_rows AS (
    SELECT s.player_id, o.player_id, s.match_id, s.id, o.id, s.rating_change
    FROM fresh_seats s JOIN match_participants o ON o.match_id = s.match_id
    WHERE o.team = s.team AND o.player_id != s.player_id AND s.match_type = 'doubles'),
kept_partner_rows AS (
    SELECT player_id, partner_id, match_id, seat_id, partner_seat_id, rating_change
    FROM profile_partner_rows)
SELECT
    (SELECT COUNT(*) FROM (SELECT * FROM fresh_seats EXCEPT SELECT * FROM kept_seats))
    + (SELECT COUNT(*) FROM (SELECT * FROM kept_seats EXCEPT SELECT * FROM fresh_seats)),
    (SELECT COUNT(*) FROM (SELECT * FROM fresh_totals EXCEPT SELECT * FROM kept_totals))
    + (SELECT COUNT(*) FROM (SELECT * FROM kept_totals EXCEPT SELECT * FROM fresh_totals)),
    (SELECT COUNT(*) FROM (SELECT * FROM fresh_pairs EXCEPT SELECT * FROM kept_pairs))
    + (SELECT COUNT(*) FROM (SELECT * FROM kept_pairs EXCEPT SELECT * FROM fresh_pairs)),
    (SELECT COUNT(*) FROM (SELECT * FROM fresh_partner_rows
        EXCEPT SELECT * FROM kept_partner_rows))
    + (SELECT COUNT(*) FROM (SELECT * FROM kept_partner_rows
        EXCEPT SELECT * FROM fresh_partner_rows)))sql";

}  // namespace db
