/*
 * Changes a player's place on the roster and reads their standing. The public writes differ only
 * in the statement, and the match check, that they hand to a shared helper, which takes the
 * writer, checks the player, runs the statement and commits, all in one transaction. The standing
 * is read on the caller's own session.
 */
#include "store/retirement.h"

namespace store {

namespace {

constexpr const char* kIsRetired = "SELECT COUNT(*) FROM retired_players WHERE player_id = ?";
// DISTINCT, so that a match counts once even if the player has several participant rows in it.
constexpr const char* kMatchCount =
    "SELECT COUNT(DISTINCT match_id) FROM match_participants WHERE player_id = ?";
constexpr const char* kPlayerExists = "SELECT COUNT(*) FROM players WHERE id = ?";
constexpr const char* kRetire = "INSERT OR IGNORE INTO retired_players (player_id) VALUES (?)";
constexpr const char* kBringBack = "DELETE FROM retired_players WHERE player_id = ?";
constexpr const char* kDeletePlayer = "DELETE FROM players WHERE id = ?";

// Runs `sql` on the player in the writer turn, after checking that the
// player exists (and, for a deletion, has no match) in the same transaction.
db::Result<RosterChange> change(const RequestContext& ctx, db::Pool& pool, std::int64_t id,
                                const char* sql, bool only_without_matches) {
  auto conn = pool.acquire_writer(ctx);
  if (!conn) return common::Unexpected{conn.error()};
  auto exists = conn->fetch_one<std::int64_t>(kPlayerExists, id);
  if (!exists) return common::Unexpected{exists.error()};
  // Asked beforehand because the statement's row count could not tell an unknown id from a player
  // already retired, or not retired, where no row changes either.
  if (*exists == 0) return RosterChange::kNoSuchPlayer;
  if (only_without_matches) {
    auto matches = conn->fetch_one<std::int64_t>(kMatchCount, id);
    if (!matches) return common::Unexpected{matches.error()};
    if (*matches > 0) return RosterChange::kHasMatches;
  }
  if (auto done = conn->execute(sql, id); !done) return common::Unexpected{done.error()};
  if (auto done = conn->commit(); !done) return common::Unexpected{done.error()};
  return RosterChange::kDone;
}

}  // namespace

db::Result<PlayerStanding> player_standing(db::ReadSession& conn, std::int64_t id) {
  // Existence is not checked here: a count over no rows is 0, so an id without rows in either
  // table reads as not retired, with 0 matches.
  auto retired = conn.fetch_one<std::int64_t>(kIsRetired, id);
  if (!retired) return common::Unexpected{retired.error()};
  auto matches = conn.fetch_one<std::int64_t>(kMatchCount, id);
  if (!matches) return common::Unexpected{matches.error()};
  return PlayerStanding{.retired = *retired > 0, .matches = *matches};
}

db::Result<RosterChange> retire_player(const RequestContext& ctx, db::Pool& pool, std::int64_t id) {
  return change(ctx, pool, id, kRetire, false);
}

db::Result<RosterChange> bring_back_player(const RequestContext& ctx, db::Pool& pool,
                                           std::int64_t id) {
  return change(ctx, pool, id, kBringBack, false);
}

db::Result<RosterChange> delete_player(const RequestContext& ctx, db::Pool& pool, std::int64_t id) {
  return change(ctx, pool, id, kDeletePlayer, true);
}

}  // namespace store
