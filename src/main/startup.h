// The web server's start-up: database, routes, listener, banner, serving.
#pragma once

#include "http/server.h"
#include "main/settings.h"

namespace app {

// Does not return while the server runs; the exit status when it stops.
int run_server(http::Runtime& runtime, const Settings& settings);

}  // namespace app
