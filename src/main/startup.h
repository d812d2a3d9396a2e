// The web server's start-up: database, routes, listener, banner, serving.
#pragma once

#include <cstddef>

#include "main/settings.h"

namespace app {

// The allocator as the server runs with it; first thing in main(), and in
// the benchmarks that time handlers, so that they measure the same.
void tune_allocator();

// Raises the soft limit of open files to the hard one (a service gets
// 1,024 by default); the limit now in force, 0 when unlimited or unknown.
std::size_t raise_descriptor_limit();

// The bound of open connections under a limit of `descriptors` open files
// (0: none) with `io_threads` I/O threads: `configured` (0 for the most
// the limit leaves room for), lowered with a line on standard error when
// the limit leaves no room for it.
std::size_t connection_bound(std::size_t descriptors, std::size_t io_threads,
                             std::size_t configured);

// Does not return while the server runs; the exit status when it stops:
// 0 after a stop on SIGTERM or SIGINT once the running requests finished.
int run_server(const Settings& settings);

}  // namespace app
