/*
 * Stores each pattern as a list of segments with its methods, and picks the route for a request by
 * scanning the table. Registration and lookup both cut paths with split_path(), so they agree on
 * empty segments. The most specific route is chosen before the method is looked at, so a literal
 * route lacking the method gives 405 even where a ":id" route has it. Matches point into the
 * table, so routes must be added before requests are resolved.
 */
#include "http/router.h"

#include <algorithm>
#include <stdexcept>

namespace http {

namespace {

constexpr std::string_view kParam = ":id";

// "/a/b" -> {"a", "b"}; "/" -> {""}; a trailing slash gives an empty last segment.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  // No leading slash gives no segments: add() throws on that, and a request gets 404, since no
  // stored pattern is empty. The views refer to the caller's text.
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

bool matches(const std::vector<std::string>& pattern, const std::vector<std::string_view>& parts) {
  if (pattern.size() != parts.size()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (pattern[i] == kParam) {
      if (parts[i].empty()) return false;  // "/players/" is not "/players/:id"
    } else if (pattern[i] != parts[i]) {
      return false;
    }
  }
  return true;
}

// Of two patterns that match the same path, the one with a literal where
// the other has ":id", at the first segment where they differ.
bool more_specific(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Both patterns matched one path, so their lengths are equal and b[i] is in range. For "/a/b",
  // "/a/:id" beats "/:id/b" at the first segment.
  for (std::size_t i = 0; i < a.size(); ++i) {
    bool a_param = a[i] == kParam, b_param = b[i] == kParam;
    if (a_param != b_param) return b_param;
  }
  return false;
}

}  // namespace

void Router::add(std::string_view method, std::string_view pattern, Handler handler, Lane lane,
                 CacheRule cache, Handler when_busy) {
  auto parts = split_path(pattern);
  if (parts.empty()) throw std::invalid_argument("route pattern must start with '/'");
  std::vector<std::string> segments(parts.begin(), parts.end());
  auto it = std::find_if(routes_.begin(), routes_.end(),
                         [&](const Route& r) { return r.segments == segments; });
  // Methods of one pattern share a Route, which is how resolve() can list them in Allow. If a
  // method is added twice, lookups stop at the first.
  if (it == routes_.end()) it = routes_.insert(routes_.end(), Route{std::move(segments), {}});
  it->methods.push_back({std::string(method),
                         std::move(handler),
                         lane,
                         std::move(cache.key),
                         std::move(cache.tags),
                         std::move(when_busy),
                         {}});
}

void Router::take_body(std::string_view method, std::string_view pattern, BodyRule rule) {
  auto parts = split_path(pattern);
  std::vector<std::string> segments(parts.begin(), parts.end());
  for (auto& route : routes_) {
    if (route.segments != segments) continue;
    for (auto& m : route.methods) {
      if (m.name != method) continue;
      // Readers start with this limit before the route is known, so it must cover the largest
      // rule.
      largest_body_ = std::max(largest_body_, rule.max_bytes);
      m.body = std::move(rule);
      return;
    }
  }
  throw std::invalid_argument("no route to set a body rule on");
}

// Chooses the route by the same comparison as resolve(), so the limit used while reading belongs
// to the route that answers. The reference points into the router.
const BodyRule& Router::body_rule(std::string_view method, std::string_view path) const {
  auto parts = split_path(path);
  const Route* best = nullptr;
  for (const auto& route : routes_) {
    if (!matches(route.segments, parts)) continue;
    if (!best || more_specific(route.segments, best->segments)) best = &route;
  }
  if (best) {
    for (const auto& m : best->methods) {
      if (m.name == method) return m.body;
    }
  }
  return default_body_;
}

Router::Match Router::resolve(std::string_view method, std::string_view path) const {
  auto parts = split_path(path);
  const Route* best = nullptr;
  for (const auto& route : routes_) {
    if (!matches(route.segments, parts)) continue;
    if (!best || more_specific(route.segments, best->segments)) best = &route;
  }
  Match match;
  if (!best) {
    match.answer = empty(404);
    return match;
  }

  // A path without GET therefore answers HEAD with 405.
  if (method == "HEAD") method = "GET";
  for (const auto& m : best->methods) {
    if (m.name != method) continue;
    match.handler = &m.handler;
    match.lane = m.lane;
    // Empty functions leave the pointer null, so callers need only test the pointer.
    if (m.cache_key) match.cache_key = &m.cache_key;
    if (m.cache_key && m.cache_tags) match.cache_tags = &m.cache_tags;
    if (m.when_busy) match.when_busy = &m.when_busy;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // "/teams/:id/players/:id" on "/teams/3/players/12" gives {"3", "12"}, copied as sent
      // without decoding.
      if (best->segments[i] == kParam) match.params.emplace_back(parts[i]);
    }
    return match;
  }
  std::string allow;
  for (const auto& m : best->methods) {
    allow += allow.empty() ? "" : ",";
    allow += m.name;
    // GET and POST give "GET,HEAD,POST".
    if (m.name == "GET") allow += ",HEAD";
  }
  match.answer = empty(405);
  match.answer.headers.add("Allow", allow);
  return match;
}

std::optional<Response> Router::refuse_host(std::string_view host) const {
  if (!host_check_ || host_check_(host)) return std::nullopt;
  return text(400, kHostRefusal);
}

}  // namespace http
