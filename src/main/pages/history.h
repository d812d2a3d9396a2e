// The match history and undoing a match.
#pragma once

#include <cstdint>

#include "common/request_context.h"
#include "http/response.h"
#include "main/app_state.h"
#include "main/shell.h"

namespace app {

http::Response match_history_handler(const common::RequestContext& ctx, const AppState& state,
                                     const LoginState& login = {});  // GET /matches
http::Response delete_match(const common::RequestContext& ctx, const AppState& state,
                            std::int64_t id);  // POST /matches/:id/delete

}  // namespace app
