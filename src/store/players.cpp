#include "store/players.h"

namespace store {

namespace {

constexpr const char* kListPlayers =
    "SELECT id, name, email, singles_rating, doubles_rating FROM players ORDER BY name";
constexpr const char* kPlayerById =
    "SELECT id, name, email, singles_rating, doubles_rating FROM players WHERE id = ?";
constexpr const char* kPlayerRatings =
    "SELECT id, name, singles_rating, doubles_rating FROM players ORDER BY name";
constexpr const char* kDoublesRatings =
    "SELECT id, name, doubles_rating FROM players ORDER BY name";
constexpr const char* kInsertPlayer = "INSERT INTO players (name, email) VALUES (?, ?)";
constexpr const char* kUpdatePlayer =
    "UPDATE players SET name = ?, email = ?, singles_rating = ?, doubles_rating = ? WHERE id = ?";

db::Result<db::Done> done(db::Result<std::int64_t> changed) {
  if (!changed) return common::Unexpected{changed.error()};
  return db::Done{};
}

}  // namespace

db::Result<std::vector<Player>> list_players(db::Pool& pool) {
  return pool.fetch_all<Player>(kListPlayers);
}

db::Result<std::vector<PlayerRatings>> player_ratings(db::Pool& pool) {
  return pool.fetch_all<PlayerRatings>(kPlayerRatings);
}

db::Result<std::vector<PlayerRatings>> player_ratings(db::Connection& conn) {
  return conn.fetch_all<PlayerRatings>(kPlayerRatings);
}

db::Result<std::vector<DoublesRating>> doubles_ratings(db::Pool& pool) {
  return pool.fetch_all<DoublesRating>(kDoublesRatings);
}

db::Result<std::optional<Player>> find_player(db::Pool& pool, std::int64_t id) {
  return pool.fetch_optional<Player>(kPlayerById, id);
}

db::Result<db::Done> add_player(db::Connection& conn, const std::string& name,
                                const std::optional<std::string>& email) {
  return done(conn.execute(kInsertPlayer, name, email));
}

db::Result<db::Done> update_player(db::Connection& conn, std::int64_t id, const PlayerEdit& edit) {
  return done(conn.execute(kUpdatePlayer, edit.name, edit.email, edit.singles_rating,
                           edit.doubles_rating, id));
}

}  // namespace store
