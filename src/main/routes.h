// The one route table: every URL of the server and its handler.
#pragma once

#include "http/router.h"
#include "main/app_state.h"
#include "main/trust.h"

namespace app {

// With the trust options of the process's settings.
http::Router build_router(const AppState& state);
http::Router build_router(const AppState& state, const TrustOptions& trust);

}  // namespace app
