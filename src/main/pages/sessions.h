// The list of recent sessions.
#pragma once

#include "http/response.h"
#include "main/app_state.h"

namespace app {

http::Response sessions_list_handler(const AppState& state);  // GET /sessions

}  // namespace app
