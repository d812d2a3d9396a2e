// The list of recent sessions.
#pragma once

#include "common/request_context.h"
#include "http/response.h"
#include "main/app_state.h"
#include "main/shell.h"

namespace app {

http::Response sessions_list_handler(const common::RequestContext& ctx, const AppState& state,
                                     const LoginState& login = {});  // GET /sessions

}  // namespace app
