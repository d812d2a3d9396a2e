// The profile as it was first read: one statement per section, each
// walking the player's whole history. The server no longer runs them; they
// are the reference that store::load_profile is proved identical to
// (tests/store/profile_test.cpp) and timed against (bench/profile_bench.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "db/pool.h"
#include "store/profile.h"
#include "store/read.h"

namespace testing_support {

// Like the six statements below, it takes the player's id as its only parameter.
inline constexpr const char* kRefPlayer =
    "SELECT id, name, email, singles_rating, singles_rd, doubles_rating, doubles_rd "
    "FROM players WHERE id = ?";
// DISTINCT counts a match once even if the player had two rows in it.
inline constexpr const char* kRefMatchesPlayed =
    "SELECT COUNT(DISTINCT match_id) FROM match_participants WHERE player_id = ?";
// The winner is worked out from the scores: 11 to 7 counts for a player on team 1, 7 to 11 for one
// on team 2. A draw is not a win, so matches minus wins may exceed the losses.
inline constexpr const char* kRefMatchesWon =
    "SELECT COUNT(*) FROM match_participants mp JOIN matches m ON mp.match_id = m.id "
    "WHERE mp.player_id = ? AND ((mp.team = 1 AND m.team1_score > m.team2_score) "
    "OR (mp.team = 2 AND m.team2_score > m.team1_score))";
// Gives the newest 20 points, newest first. Rows with equal timestamps have no set order, which
// can also decide which of them make the cut.
inline constexpr const char* kRefRatingHistory =
    "SELECT mp.rating_after, mp.rating_change, m.timestamp FROM match_participants mp "
    "JOIN matches m ON mp.match_id = m.id WHERE mp.player_id = ? "
    "ORDER BY m.timestamp DESC LIMIT 20";
// Joins each of the player's seats to every seat on the other team, so one doubles win adds a win
// against both opponents. A draw adds to neither sum, yet an opponent met only in draws still
// forms a group with 0 and 0.
inline constexpr const char* kRefHeadToHead =
    "SELECT opp.id, opp.name, "
    "SUM(CASE WHEN (mp1.team = 1 AND m.team1_score > m.team2_score) "
    "OR (mp1.team = 2 AND m.team2_score > m.team1_score) THEN 1 ELSE 0 END) as wins, "
    "SUM(CASE WHEN (mp1.team = 1 AND m.team1_score < m.team2_score) "
    "OR (mp1.team = 2 AND m.team2_score < m.team1_score) THEN 1 ELSE 0 END) as losses "
    "FROM match_participants mp1 JOIN matches m ON mp1.match_id = m.id "
    "JOIN match_participants mp2 ON m.id = mp2.match_id "
    "AND mp2.player_id != mp1.player_id AND mp2.team != mp1.team "
    "JOIN players opp ON mp2.player_id = opp.id WHERE mp1.player_id = ? "
    "GROUP BY opp.id, opp.name ORDER BY (wins + losses) DESC LIMIT 10";
inline constexpr const char* kRefRecentMatches =
    "SELECT m.match_type, m.team1_score, m.team2_score, mp.team, mp.rating_change, m.timestamp "
    "FROM match_participants mp JOIN matches m ON mp.match_id = m.id WHERE mp.player_id = ? "
    "ORDER BY m.timestamp DESC LIMIT 10";
// The same self-join, but within the player's own team and for doubles only. HAVING drops partners
// who share nothing but draws, while AVG does include drawn matches. Two wins and a loss with
// changes of 12, 8 and -5 give an average of 5 and sort as 3 matches.
inline constexpr const char* kRefPartners =
    "SELECT partner.id, partner.name, "
    "SUM(CASE WHEN (mp1.team = 1 AND m.team1_score > m.team2_score) "
    "OR (mp1.team = 2 AND m.team2_score > m.team1_score) THEN 1 ELSE 0 END) as wins, "
    "SUM(CASE WHEN (mp1.team = 1 AND m.team1_score < m.team2_score) "
    "OR (mp1.team = 2 AND m.team2_score < m.team1_score) THEN 1 ELSE 0 END) as losses, "
    "AVG(mp1.rating_change) as avg_change "
    "FROM match_participants mp1 JOIN matches m ON mp1.match_id = m.id "
    "JOIN match_participants mp2 ON m.id = mp2.match_id "
    "AND mp2.player_id != mp1.player_id AND mp2.team = mp1.team "
    "JOIN players partner ON mp2.player_id = partner.id "
    "WHERE mp1.player_id = ? AND m.match_type = 'doubles' "
    "GROUP BY partner.id, partner.name HAVING (wins + losses) >= 1 "
    "ORDER BY (wins + losses) DESC LIMIT 8";

// The profile through the seven statements, read together on one lease.
inline db::Result<std::optional<store::Profile>> load_profile_reference(db::Pool& pool,
                                                                        std::int64_t id) {
  auto read = store::read_together(
      {}, pool, [id](db::ReadSession& conn) -> db::Result<std::optional<store::Profile>> {
        auto player = conn.fetch_optional<store::ProfilePlayer>(kRefPlayer, id);
        // A failed player lookup fails the whole read, whereas an unknown id is a success that
        // holds an empty optional.
        if (!player) return common::Unexpected{player.error()};
        if (!*player) return std::optional<store::Profile>();
        // The initialisers run in the order written, one statement after another. If one of these
        // fails, its field falls back to 0 or an empty list and the profile is still returned. No
        // statement here reads seasons, so that field stays empty.
        return std::optional<store::Profile>(store::Profile{
            .player = std::move(**player),
            .matches = conn.fetch_one<std::int64_t>(kRefMatchesPlayed, id).value_or(0),
            .wins = conn.fetch_one<std::int64_t>(kRefMatchesWon, id).value_or(0),
            .history = conn.fetch_all<store::RatingPoint>(kRefRatingHistory, id).value_or({}),
            .opponents = conn.fetch_all<store::OpponentRecord>(kRefHeadToHead, id).value_or({}),
            .recent = conn.fetch_all<store::RecentMatch>(kRefRecentMatches, id).value_or({}),
            .partners = conn.fetch_all<store::PartnerRecord>(kRefPartners, id).value_or({}),
            .seasons = {},
        });
      });
  // The result of read_together() carries the profile in its value member, which is moved out for
  // the caller.
  if (!read) return common::Unexpected{read.error()};
  return std::move(read->value);
}

}  // namespace testing_support
