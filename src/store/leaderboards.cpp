#include "store/leaderboards.h"

#include <algorithm>

#include "store/read.h"

namespace store {

namespace {

// Only players with at least one participant row are ranked, whatever the
// format of their matches. EXISTS gives the rows a DISTINCT over the join
// with match_participants gives, in the same order (both walk the rating
// index), but probes one participation per player instead of reading them
// all: the join took milliseconds per list on a club's years of matches.
// The matches of the format are counted only as far as ?1, so that a long
// career costs no more than a few rows (LIMIT 0 reads none); ?2 is the
// least a ranked player needs.
constexpr const char* kTopSingles =
    "SELECT p.id, p.name, p.singles_rating, p.singles_rd, "
    "(SELECT COUNT(*) FROM (SELECT 1 FROM match_participants mp JOIN matches m ON m.id = "
    "mp.match_id WHERE mp.player_id = p.id AND m.match_type != 'doubles' LIMIT ?1)) AS counted "
    "FROM players p "
    "WHERE EXISTS (SELECT 1 FROM match_participants mp WHERE mp.player_id = p.id) "
    "AND NOT EXISTS (SELECT 1 FROM retired_players r WHERE r.player_id = p.id) "
    "AND counted >= ?2 ORDER BY p.singles_rating DESC LIMIT 10";
constexpr const char* kTopDoubles =
    "SELECT p.id, p.name, p.doubles_rating, p.doubles_rd, "
    "(SELECT COUNT(*) FROM (SELECT 1 FROM match_participants mp JOIN matches m ON m.id = "
    "mp.match_id WHERE mp.player_id = p.id AND m.match_type = 'doubles' LIMIT ?1)) AS counted "
    "FROM players p "
    "WHERE EXISTS (SELECT 1 FROM match_participants mp WHERE mp.player_id = p.id) "
    "AND NOT EXISTS (SELECT 1 FROM retired_players r WHERE r.player_id = p.id) "
    "AND counted >= ?2 ORDER BY p.doubles_rating DESC LIMIT 10";
// Who played but has fewer than ?1 matches of the format.
constexpr const char* kSinglesLeftOut =
    "SELECT COUNT(*) FROM players p "
    "WHERE EXISTS (SELECT 1 FROM match_participants mp WHERE mp.player_id = p.id) "
    "AND NOT EXISTS (SELECT 1 FROM retired_players r WHERE r.player_id = p.id) "
    "AND (SELECT COUNT(*) FROM (SELECT 1 FROM match_participants mp JOIN matches m ON m.id = "
    "mp.match_id WHERE mp.player_id = p.id AND m.match_type != 'doubles' LIMIT ?1)) < ?1";
constexpr const char* kDoublesLeftOut =
    "SELECT COUNT(*) FROM players p "
    "WHERE EXISTS (SELECT 1 FROM match_participants mp WHERE mp.player_id = p.id) "
    "AND NOT EXISTS (SELECT 1 FROM retired_players r WHERE r.player_id = p.id) "
    "AND (SELECT COUNT(*) FROM (SELECT 1 FROM match_participants mp JOIN matches m ON m.id = "
    "mp.match_id WHERE mp.player_id = p.id AND m.match_type = 'doubles' LIMIT ?1)) < ?1";

}  // namespace

Partial<Leaderboards> leaderboards(const RequestContext& ctx, db::Pool& pool,
                                   const LeaderboardRules& rules) {
  const std::int64_t least = std::max<std::int64_t>(rules.min_matches, 0);
  const std::int64_t up_to = std::max(rules.count_up_to, least);
  return read_together(ctx, pool, [&](db::ReadSession& conn) {
    Leaderboards boards{
        .singles = conn.fetch_all<RankedPlayer>(kTopSingles, up_to, least).value_or({}),
        .doubles = conn.fetch_all<RankedPlayer>(kTopDoubles, up_to, least).value_or({}),
    };
    if (least > 0) {
      boards.singles_left_out = conn.fetch_one<std::int64_t>(kSinglesLeftOut, least).value_or(0);
      boards.doubles_left_out = conn.fetch_one<std::int64_t>(kDoublesLeftOut, least).value_or(0);
    }
    return boards;
  });
}

}  // namespace store
