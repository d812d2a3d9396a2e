#pragma once

#include "http/response.h"
#include "main/app_state.h"
#include "main/shell.h"

namespace app {

// GET /: the counts of matches, players and sessions (a failed count is 0).
http::Response index_handler(const AppState& state, const LoginState& login = {});

}  // namespace app
