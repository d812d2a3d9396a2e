// A player's rating triple of one format, read and moved inside the
// caller's transaction: the recorder, the undo and the corrections share it.
#pragma once

#include <cstdint>
#include <optional>

#include "db/session.h"
#include "glicko/rating.h"

namespace store {

// The triple of `player` in doubles or singles; none for an unknown player.
db::Result<std::optional<glicko::GlickoRating>> read_rating(db::WriteSession& conn,
                                                            std::int64_t player, bool doubles);

// Sets the rating (not the deviation or volatility) of `player` in that format.
db::Result<std::int64_t> write_rating(db::WriteSession& conn, std::int64_t player, bool doubles,
                                      double rating);

}  // namespace store
