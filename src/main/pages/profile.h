// One player's profile page.
#pragma once

#include <cstdint>

#include "common/request_context.h"
#include "http/response.h"
#include "main/app_state.h"
#include "main/shell.h"
#include "store/profile.h"

namespace app {

http::Response player_profile_handler(const common::RequestContext& ctx, const AppState& state,
                                      std::int64_t id,
                                      const LoginState& login = {});  // GET /players/:id

// The page of a profile already read: what the handler answers for a player
// that exists.
http::Response profile_page(const Settings& settings, const store::Profile& profile,
                            const LoginState& login = {});

}  // namespace app
