// Players: the list, one player, the ratings for pickers and the API, and
// adding and editing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/read.h"
#include "store/retirement.h"

namespace store {

struct Player {
  std::int64_t id;
  std::string name;
  std::optional<std::string> email;
  double singles_rating;
  double doubles_rating;
};

// A player with both current ratings: the match form's pickers and
// GET /api/players.
struct PlayerRatings {
  std::int64_t id;
  std::string name;
  double singles_rating;
  double doubles_rating;
};

// The team balancer's pickers.
struct DoublesRating {
  std::int64_t id;
  std::string name;
  double doubles_rating;
};

struct PlayerEdit {
  std::string name;
  std::optional<std::string> email;
  double singles_rating;
  double doubles_rating;
};

// All by name; a failed list is empty.
Partial<std::vector<Player>> list_players(const RequestContext& ctx, db::Pool& pool);
// Every player, retired or not: GET /api/players.
Partial<std::vector<PlayerRatings>> player_ratings(const RequestContext& ctx, db::Pool& pool);
db::Result<std::vector<PlayerRatings>> player_ratings(db::ReadSession& conn);
// Who can be picked to play: players not retired (the record form).
Partial<std::vector<PlayerRatings>> active_player_ratings(const RequestContext& ctx,
                                                          db::Pool& pool);
// The correction form's pickers: the players not retired and every player
// of match `match_id`, so that the match shows as it was stored.
db::Result<std::vector<PlayerRatings>> ratings_for_match(db::ReadSession& conn,
                                                         std::int64_t match_id);
// The balancer's pickers: players not retired.
Partial<std::vector<DoublesRating>> doubles_ratings(const RequestContext& ctx, db::Pool& pool);

// The edit page's player and whether they are retired or ever played,
// read together; no value for an unknown player.
struct PlayerEditing {
  Player player;
  PlayerStanding standing;
};
db::Result<Partial<std::optional<PlayerEditing>>> player_for_editing(const RequestContext& ctx,
                                                                     db::Pool& pool,
                                                                     std::int64_t id);

db::Result<std::optional<Player>> find_player(const RequestContext& ctx, db::Pool& pool,
                                              std::int64_t id);

// Each through the writer queue. A taken name fails with unique_violation().
db::Result<db::Done> add_player(const RequestContext& ctx, db::Pool& pool, const std::string& name,
                                const std::optional<std::string>& email);
// Also succeeds when no player has this id: nothing changes then.
db::Result<db::Done> update_player(const RequestContext& ctx, db::Pool& pool, std::int64_t id,
                                   const PlayerEdit& edit);

}  // namespace store
