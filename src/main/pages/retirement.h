// Retiring a player, bringing them back, and deleting one who never
// played: the posts of the forms below the edit form. Each answers 303 to
// the player's profile (the players list after a deletion), 404 "Player
// not found" for an unknown id; deleting a player with matches changes
// nothing and shows the edit page again with the reason, status 422.
#pragma once

#include <cstdint>

#include "common/request_context.h"
#include "http/response.h"
#include "main/app_state.h"
#include "main/shell.h"

namespace app {

http::Response retire_player(const common::RequestContext& ctx, const AppState& state,
                             std::int64_t id);  // POST /players/:id/retire
http::Response bring_back_player(const common::RequestContext& ctx, const AppState& state,
                                 std::int64_t id);  // POST /players/:id/return
http::Response delete_player(const common::RequestContext& ctx, const AppState& state,
                             std::int64_t id,
                             const LoginState& login = {});  // POST /players/:id/delete

}  // namespace app
