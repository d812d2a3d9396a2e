#include "store/profile.h"

#include "store/read.h"

namespace store {

namespace {

constexpr const char* kPlayer =
    "SELECT id, name, email, singles_rating, singles_rd, doubles_rating, doubles_rd "
    "FROM players WHERE id = ?";
constexpr const char* kMatchesPlayed =
    "SELECT COUNT(DISTINCT match_id) FROM match_participants WHERE player_id = ?";
constexpr const char* kMatchesWon =
    "SELECT COUNT(*) FROM match_participants mp JOIN matches m ON mp.match_id = m.id "
    "WHERE mp.player_id = ? AND ((mp.team = 1 AND m.team1_score > m.team2_score) "
    "OR (mp.team = 2 AND m.team2_score > m.team1_score))";
constexpr const char* kRatingHistory =
    "SELECT mp.rating_after, mp.rating_change, m.timestamp FROM match_participants mp "
    "JOIN matches m ON mp.match_id = m.id WHERE mp.player_id = ? "
    "ORDER BY m.timestamp DESC LIMIT 20";
constexpr const char* kHeadToHead =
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
constexpr const char* kRecentMatches =
    "SELECT m.match_type, m.team1_score, m.team2_score, mp.team, mp.rating_change, m.timestamp "
    "FROM match_participants mp JOIN matches m ON mp.match_id = m.id WHERE mp.player_id = ? "
    "ORDER BY m.timestamp DESC LIMIT 10";
constexpr const char* kPartners =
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

}  // namespace

db::Result<std::optional<Profile>> load_profile(db::Pool& pool, std::int64_t id) {
  return read_together(pool, [id](db::Connection& conn) -> db::Result<std::optional<Profile>> {
    auto player = conn.fetch_optional<ProfilePlayer>(kPlayer, id);
    if (!player) return common::Unexpected{player.error()};
    if (!*player) return std::optional<Profile>();
    return std::optional<Profile>(Profile{
        .player = std::move(**player),
        .matches = conn.fetch_one<std::int64_t>(kMatchesPlayed, id).value_or(0),
        .wins = conn.fetch_one<std::int64_t>(kMatchesWon, id).value_or(0),
        .history = conn.fetch_all<RatingPoint>(kRatingHistory, id).value_or({}),
        .opponents = conn.fetch_all<OpponentRecord>(kHeadToHead, id).value_or({}),
        .recent = conn.fetch_all<RecentMatch>(kRecentMatches, id).value_or({}),
        .partners = conn.fetch_all<PartnerRecord>(kPartners, id).value_or({}),
    });
  });
}

}  // namespace store
