/*
 * Runs the fixed SQL statements for players and turns their rows into the structs handed to
 * callers. Whole-table lists go through one helper that trades a failed query for an empty list,
 * while lookups and the overloads that take an open session hand the error back. The two writes
 * take a writer session from the pool, note which tags their change touches and commit last, so a
 * failure on the way returns before anything is committed.
 */
#include "store/players.h"

#include "store/tags.h"

namespace store {

namespace {

// Selects the same columns as kPlayerById, in the order of Player's fields. Both statements fill
// that struct, so a change to it concerns both.
constexpr const char* kListPlayers =
    "SELECT id, name, email, singles_rating, doubles_rating FROM players ORDER BY name";
constexpr const char* kPlayerById =
    "SELECT id, name, email, singles_rating, doubles_rating FROM players WHERE id = ?";
constexpr const char* kPlayerRatings =
    "SELECT id, name, singles_rating, doubles_rating FROM players ORDER BY name";
// The pickers of who can play: retired players are left out.
constexpr const char* kActiveRatings =
    "SELECT id, name, singles_rating, doubles_rating FROM players p "
    "WHERE NOT EXISTS (SELECT 1 FROM retired_players r WHERE r.player_id = p.id) ORDER BY name";
// A correction's pickers also keep whoever played in the match, retired or not.
constexpr const char* kRatingsForMatch =
    "SELECT id, name, singles_rating, doubles_rating FROM players p "
    "WHERE NOT EXISTS (SELECT 1 FROM retired_players r WHERE r.player_id = p.id) "
    "OR p.id IN (SELECT player_id FROM match_participants WHERE match_id = ?) ORDER BY name";
constexpr const char* kDoublesRatings =
    "SELECT id, name, doubles_rating FROM players p "
    "WHERE NOT EXISTS (SELECT 1 FROM retired_players r WHERE r.player_id = p.id) ORDER BY name";
// The ratings are not given, so a new player starts with the column defaults of the table.
constexpr const char* kInsertPlayer = "INSERT INTO players (name, email) VALUES (?, ?)";
constexpr const char* kPlayerName = "SELECT name FROM players WHERE id = ?";
// Overwrites all four columns, so an edit has to carry the unchanged values too. The id is bound
// last.
constexpr const char* kUpdatePlayer =
    "UPDATE players SET name = ?, email = ?, singles_rating = ?, doubles_rating = ? WHERE id = ?";

// The statement's changes committed, or its error (then rolled back).
db::Result<db::Done> done(db::WriteSession& session, db::Result<std::int64_t> changed) {
  // The statement has already run as the argument of this call, so everything the session should
  // note as touched must be noted before calling.
  if (!changed) return common::Unexpected{changed.error()};
  return session.commit();
}

// Row cannot be deduced, so callers name it. Nothing is bound here, so a statement with a
// placeholder cannot go through this helper.
template <class Row>
Partial<std::vector<Row>> read_all(const RequestContext& ctx, db::Pool& pool, const char* sql) {
  return read_alone(ctx, pool,
                    [sql](db::ReadSession& conn) { return conn.fetch_all<Row>(sql).value_or({}); });
}

}  // namespace

Partial<std::vector<Player>> list_players(const RequestContext& ctx, db::Pool& pool) {
  return read_all<Player>(ctx, pool, kListPlayers);
}

Partial<std::vector<PlayerRatings>> player_ratings(const RequestContext& ctx, db::Pool& pool) {
  return read_all<PlayerRatings>(ctx, pool, kPlayerRatings);
}

db::Result<std::vector<PlayerRatings>> player_ratings(db::ReadSession& conn) {
  return conn.fetch_all<PlayerRatings>(kPlayerRatings);
}

Partial<std::vector<PlayerRatings>> active_player_ratings(const RequestContext& ctx,
                                                          db::Pool& pool) {
  return read_all<PlayerRatings>(ctx, pool, kActiveRatings);
}

db::Result<std::vector<PlayerRatings>> ratings_for_match(db::ReadSession& conn,
                                                         std::int64_t match_id) {
  // If retired player 7 played in match 12, the list for 12 includes them and the list for a match
  // without them does not. An unknown match id leaves just the players who are not retired.
  return conn.fetch_all<PlayerRatings>(kRatingsForMatch, match_id);
}

Partial<std::vector<DoublesRating>> doubles_ratings(const RequestContext& ctx, db::Pool& pool) {
  return read_all<DoublesRating>(ctx, pool, kDoublesRatings);
}

db::Result<std::optional<Player>> find_player(const RequestContext& ctx, db::Pool& pool,
                                              std::int64_t id) {
  auto found = read_alone(ctx, pool, [id](db::ReadSession& conn) {
    return conn.fetch_optional<Player>(kPlayerById, id);
  });
  if (!found) return common::Unexpected{found.error()};
  return std::move(found->value);
}

db::Result<Partial<std::optional<PlayerEditing>>> player_for_editing(const RequestContext& ctx,
                                                                     db::Pool& pool,
                                                                     std::int64_t id) {
  return read_together(
      ctx, pool, [id](db::ReadSession& conn) -> db::Result<std::optional<PlayerEditing>> {
        auto player = conn.fetch_optional<Player>(kPlayerById, id);
        if (!player) return common::Unexpected{player.error()};
        // An unknown id is a success holding no player, distinct from the error above, and the
        // standing is not queried for it.
        if (!*player) return std::optional<PlayerEditing>();
        auto standing = player_standing(conn, id);
        if (!standing) return common::Unexpected{standing.error()};
        return std::optional<PlayerEditing>(PlayerEditing{std::move(**player), *standing});
      });
}

db::Result<db::Done> add_player(const RequestContext& ctx, db::Pool& pool, const std::string& name,
                                const std::optional<std::string>& email) {
  auto conn = pool.acquire_writer(ctx);
  if (!conn) return common::Unexpected{conn.error()};
  auto inserted = conn->execute(kInsertPlayer, name, email);
  if (!inserted) return common::Unexpected{inserted.error()};
  // A new name shows where all players are listed, and its id stops
  // being unknown.
  auto id = conn->fetch_one<std::int64_t>("SELECT last_insert_rowid()");
  // The id is needed for the player's tag, so failing to read it also gives up the insert.
  // last_insert_rowid() is kept per connection and must be asked on this one before another
  // insert.
  if (!id) return common::Unexpected{id.error()};
  conn->touched(std::string(tags::kPlayers));
  conn->touched(tags::player(*id));
  return conn->commit();
}

db::Result<db::Done> update_player(const RequestContext& ctx, db::Pool& pool, std::int64_t id,
                                   const PlayerEdit& edit) {
  auto conn = pool.acquire_writer(ctx);
  if (!conn) return common::Unexpected{conn.error()};
  auto old_name = conn->fetch_optional<std::string>(kPlayerName, id);
  if (!old_name) return common::Unexpected{old_name.error()};
  // Renaming "Ann" to "Anna" touches everything, while moving only a rating from 1500 to 1520
  // touches the list and this player. An unknown id has no old name and takes the second branch;
  // the update then matches no row and still commits.
  if (*old_name && **old_name != edit.name) {
    // A name shows on every page with the player's matches, beside
    // partners and opponents.
    conn->touched_everything();
  } else {
    conn->touched(std::string(tags::kPlayers));
    conn->touched(tags::player(id));
  }
  return done(*conn, conn->execute(kUpdatePlayer, edit.name, edit.email, edit.singles_rating,
                                   edit.doubles_rating, id));
}

}  // namespace store
