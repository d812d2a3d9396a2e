// One player's profile page.
#pragma once

#include <cstdint>

#include "http/response.h"
#include "main/app_state.h"

namespace app {

http::Response player_profile_handler(const AppState& state, std::int64_t id);  // GET /players/:id

}  // namespace app
