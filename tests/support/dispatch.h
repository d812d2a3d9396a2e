// A request run through a route table on the calling thread, as the server
// runs it on its lane but with no socket: for in-process tests and fuzzers.
#pragma once

#include <utility>

#include "http/router.h"

namespace testing_support {

// Checks the Host, resolves `req`, fills req.path_params and runs the
// handler here; the router's own 400/404/405 answer when no handler runs.
inline http::Response dispatch(const http::Router& router, http::Request& req) {
  if (auto refusal = router.refuse_host(req.host)) return std::move(*refusal);
  auto match = router.resolve(req.method, req.path());
  if (!match.handler) return std::move(match.answer);
  req.path_params = std::move(match.params);
  return (*match.handler)(req);
}

}  // namespace testing_support
