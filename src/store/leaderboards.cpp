#include "store/leaderboards.h"

#include "store/read.h"

namespace store {

namespace {

// Only players with at least one participant row are ranked, whatever the
// format of their matches. EXISTS gives the rows a DISTINCT over the join
// with match_participants gives, in the same order (both walk the rating
// index), but probes one participation per player instead of reading them
// all: the join took milliseconds per list on a club's years of matches.
constexpr const char* kTopSingles =
    "SELECT p.id, p.name, p.singles_rating, p.singles_rd FROM players p "
    "WHERE EXISTS (SELECT 1 FROM match_participants mp WHERE mp.player_id = p.id) "
    "ORDER BY p.singles_rating DESC LIMIT 10";
constexpr const char* kTopDoubles =
    "SELECT p.id, p.name, p.doubles_rating, p.doubles_rd FROM players p "
    "WHERE EXISTS (SELECT 1 FROM match_participants mp WHERE mp.player_id = p.id) "
    "ORDER BY p.doubles_rating DESC LIMIT 10";

}  // namespace

Partial<Leaderboards> leaderboards(const RequestContext& ctx, db::Pool& pool) {
  return read_together(ctx, pool, [](db::ReadSession& conn) {
    return Leaderboards{
        .singles = conn.fetch_all<RankedPlayer>(kTopSingles).value_or({}),
        .doubles = conn.fetch_all<RankedPlayer>(kTopDoubles).value_or({}),
    };
  });
}

}  // namespace store
