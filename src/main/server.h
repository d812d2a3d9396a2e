// The web server's start-up: database, routes, listener, banner, serving.
#pragma once

#include "http/server.h"

namespace app {

// Does not return while the server runs; the exit status when it stops.
int run_server(http::Runtime& runtime);

}  // namespace app
