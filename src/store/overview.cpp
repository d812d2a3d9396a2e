#include "store/overview.h"

#include "store/read.h"

namespace store {

namespace {

constexpr const char* kCountPlayers = "SELECT COUNT(*) FROM players";
constexpr const char* kCountMatches = "SELECT COUNT(*) FROM matches";
constexpr const char* kCountSessions = "SELECT COUNT(*) FROM sessions";

}  // namespace

Partial<ClubCounts> club_counts(const RequestContext& ctx, db::Pool& pool) {
  // The home page is the hottest route: one lease and one read transaction.
  return read_together(ctx, pool, [](db::ReadSession& conn) {
    return ClubCounts{
        .players = conn.fetch_one<std::int64_t>(kCountPlayers).value_or(0),
        .matches = conn.fetch_one<std::int64_t>(kCountMatches).value_or(0),
        .sessions = conn.fetch_one<std::int64_t>(kCountSessions).value_or(0),
    };
  });
}

}  // namespace store
