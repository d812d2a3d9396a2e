#pragma once

#include "http/response.h"
#include "main/app_state.h"

namespace app {

// GET /: the counts of matches, players and sessions (a failed count is 0).
http::Response index_handler(const AppState& state);

}  // namespace app
