// Player list, add and edit forms, and the players JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/request_context.h"
#include "http/decode.h"
#include "http/response.h"
#include "main/app_state.h"
#include "main/shell.h"

namespace app {

struct NewPlayer {
  std::string name;
  std::optional<std::string> email;
  static constexpr auto fields() {
    return std::tuple{http::field("name", &NewPlayer::name),
                      http::field("email", &NewPlayer::email)};
  }
};

struct EditPlayer {
  std::string name;
  std::optional<std::string> email;
  double singles_rating;
  double doubles_rating;
  static constexpr auto fields() {
    return std::tuple{http::field("name", &EditPlayer::name),
                      http::field("email", &EditPlayer::email),
                      http::field("singles_rating", &EditPlayer::singles_rating),
                      http::field("doubles_rating", &EditPlayer::doubles_rating)};
  }
};

http::Response players_list_handler(const common::RequestContext& ctx, const AppState& state,
                                    const LoginState& login = {});  // GET /players
http::Response new_player_form(const LoginState& login = {});       // GET /players/new
http::Response create_player(const common::RequestContext& ctx, const AppState& state,
                             const NewPlayer& form);  // POST /players/new
http::Response edit_player_form(const common::RequestContext& ctx, const AppState& state,
                                std::int64_t id,
                                const LoginState& login = {});  // GET /players/:id/edit
// The edit form with, below it, retiring or bringing back and (for a
// player who never played) deleting; `refusal`, when not empty, says why a
// change of these was refused.
http::Response edit_player_page(const common::RequestContext& ctx, const AppState& state,
                                std::int64_t id, const LoginState& login, std::string_view refusal);
http::Response update_player(const common::RequestContext& ctx, const AppState& state,
                             std::int64_t id,
                             const EditPlayer& form);  // POST /players/:id/edit
http::Response api_players_handler(const common::RequestContext& ctx,
                                   const AppState& state);  // GET /api/players

}  // namespace app
