// What the work done for one request needs to know of the request itself,
// passed along explicitly from the route to the page, the store and the
// pool's waits.
#pragma once

#include <chrono>

namespace common {

struct RequestContext {
  // Every wait for the database on the request's behalf ends at arrival +
  // the pool's timeout, so a request that queued for a worker does not wait
  // again in full. The default, now, is for work that starts on the spot.
  std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now();
};

}  // namespace common
