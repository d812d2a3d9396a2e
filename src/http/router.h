// The route table: patterns matched segment by segment, then the method.
//
// Unknown path: 404 with an empty body. Known path, other method: 405 with
// an Allow header. HEAD runs the GET handler; the connection drops the body.
// A handler answers through `reply`, exactly once, from any thread and
// possibly after it returns, so slow work can leave the I/O threads.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace http {

using Reply = std::function<void(Response)>;
using Handler = std::function<void(Request&, Reply)>;

class Router {
 public:
  // `pattern` is an absolute path whose segments are literals or ":id".
  void add(std::string_view method, std::string_view pattern, Handler handler);

  // Finds the route of `req` and runs it; fills req.path_params.
  void dispatch(Request& req, Reply reply) const;

 private:
  struct Route {
    std::vector<std::string> segments;
    std::vector<std::pair<std::string, Handler>> methods;
  };
  std::vector<Route> routes_;
};

}  // namespace http
