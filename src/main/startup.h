// The web server's start-up: database, routes, listener, banner, serving.
#pragma once

#include "http/server.h"
#include "main/settings.h"

namespace app {

// The allocator as the server runs with it; first thing in main(), and in
// the benchmarks that time handlers, so that they measure the same.
void tune_allocator();

// Does not return while the server runs; the exit status when it stops.
int run_server(http::Runtime& runtime, const Settings& settings);

}  // namespace app
