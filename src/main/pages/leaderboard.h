// Top ten by singles and by doubles rating, as a page and as JSON.
#pragma once

#include "common/request_context.h"
#include "http/response.h"
#include "main/app_state.h"
#include "main/shell.h"

namespace app {

http::Response leaderboard_handler(const common::RequestContext& ctx, const AppState& state,
                                   const LoginState& login = {});  // GET /leaderboard
http::Response api_leaderboard_handler(const common::RequestContext& ctx,
                                       const AppState& state);  // GET /api/leaderboard

}  // namespace app
