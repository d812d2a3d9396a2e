// Retiring a player, bringing them back, and deleting a player who never
// played. A retired player keeps every match and rating; the lists of who
// can play or be mailed leave them out (each of those statements says so).
#pragma once

#include <cstdint>
#include <optional>

#include "store/read.h"

namespace store {

struct PlayerStanding {
  bool retired = false;
  std::int64_t matches = 0;  // distinct matches played
};

db::Result<PlayerStanding> player_standing(db::ReadSession& conn, std::int64_t id);

enum class RosterChange { kDone, kNoSuchPlayer, kHasMatches };

// Each through the writer queue; retiring twice or bringing back a player
// who is not retired changes nothing and is kDone. kNoSuchPlayer for an
// unknown id.
db::Result<RosterChange> retire_player(const RequestContext& ctx, db::Pool& pool, std::int64_t id);
db::Result<RosterChange> bring_back_player(const RequestContext& ctx, db::Pool& pool,
                                           std::int64_t id);
// Only a player with no participant row: kHasMatches otherwise, and
// nothing changes.
db::Result<RosterChange> delete_player(const RequestContext& ctx, db::Pool& pool, std::int64_t id);

}  // namespace store
