#pragma once

#include "common/request_context.h"
#include "http/response.h"
#include "main/app_state.h"
#include "main/shell.h"

namespace app {

// GET /: the counts of matches, players and sessions (a failed count is 0).
http::Response index_handler(const common::RequestContext& ctx, const AppState& state,
                             const LoginState& login = {});

}  // namespace app
