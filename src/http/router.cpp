#include "http/router.h"

#include <algorithm>
#include <stdexcept>

namespace http {

namespace {

constexpr std::string_view kParam = ":id";

// "/a/b" -> {"a", "b"}; "/" -> {""}; a trailing slash gives an empty last segment.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.empty() || path.front() != '/') return segments;
  path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

void Router::add(std::string_view method, std::string_view pattern, Handler handler) {
  auto parts = split_path(pattern);
  if (parts.empty()) throw std::invalid_argument("route pattern must start with '/'");
  std::vector<std::string> segments(parts.begin(), parts.end());
  auto it = std::find_if(routes_.begin(), routes_.end(),
                         [&](const Route& r) { return r.segments == segments; });
  if (it == routes_.end()) it = routes_.insert(routes_.end(), Route{std::move(segments), {}});
  it->methods.emplace_back(std::string(method), std::move(handler));
}

void Router::dispatch(Request& req, Reply reply) const {
  auto parts = split_path(req.path());
  for (const auto& route : routes_) {
    if (route.segments.size() != parts.size()) continue;
    std::vector<std::string_view> params;
    bool match = true;
    for (std::size_t i = 0; i < parts.size() && match; ++i) {
      if (route.segments[i] == kParam) {
        match = !parts[i].empty();  // "/players/" is not "/players/:id"
        params.push_back(parts[i]);
      } else {
        match = route.segments[i] == parts[i];
      }
    }
    if (!match) continue;

    const std::string_view method =
        req.method == "HEAD" ? std::string_view("GET") : std::string_view(req.method);
    for (const auto& [m, handler] : route.methods) {
      if (m == method) {
        req.path_params = std::move(params);
        handler(req, std::move(reply));
        return;
      }
    }
    std::string allow;
    for (const auto& [m, handler] : route.methods) {
      allow += allow.empty() ? "" : ",";
      allow += m;
      if (m == "GET") allow += ",HEAD";
    }
    Response res = empty(405);
    res.headers.emplace_back("Allow", std::move(allow));
    reply(std::move(res));
    return;
  }
  reply(empty(404));
}

}  // namespace http
