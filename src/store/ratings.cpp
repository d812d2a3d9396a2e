/*
 * Reads and sets one format's rating in the players table, with the doubles flag choosing between
 * fixed statements. Both functions run on the caller's write session and neither commits, so a new
 * rating lasts only if the caller commits.
 */
#include "store/ratings.h"

namespace store {

namespace {

constexpr const char* kReadSingles =
    "SELECT singles_rating, singles_rd, singles_volatility FROM players WHERE id = ?";
constexpr const char* kReadDoubles =
    "SELECT doubles_rating, doubles_rd, doubles_volatility FROM players WHERE id = ?";
// Rating first, then id: write_rating binds by position, so its arguments must keep this order.
constexpr const char* kUpdateSingles = "UPDATE players SET singles_rating = ? WHERE id = ?";
constexpr const char* kUpdateDoubles = "UPDATE players SET doubles_rating = ? WHERE id = ?";

}  // namespace

db::Result<std::optional<glicko::GlickoRating>> read_rating(db::WriteSession& conn,
                                                            std::int64_t player, bool doubles) {
  return conn.fetch_optional<glicko::GlickoRating>(doubles ? kReadDoubles : kReadSingles, player);
}

db::Result<std::int64_t> write_rating(db::WriteSession& conn, std::int64_t player, bool doubles,
                                      double rating) {
  return conn.execute(doubles ? kUpdateDoubles : kUpdateSingles, rating, player);
}

}  // namespace store
