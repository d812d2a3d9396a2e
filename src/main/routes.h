// The one route table: every URL of the server and its handler.
#pragma once

#include "http/router.h"
#include "main/app_state.h"

namespace app {

http::Router build_router(const AppState& state);

}  // namespace app
