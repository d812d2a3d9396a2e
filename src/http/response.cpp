/*
 * Finds header fields regardless of case and builds the common answers. The builders fill Response
 * by position, so its first four members must keep their order; the rest keep their defaults,
 * which makes these answers cacheable, not frameable and without a file.
 */
#include "http/response.h"

#include <algorithm>

#include "http/ascii.h"

namespace http {

bool Headers::contains(std::string_view name) const { return first(name).has_value(); }

std::optional<std::string_view> Headers::first(std::string_view name) const {
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const Field& f) { return iequals(f.first, name); });
  if (it == fields_.end()) return std::nullopt;
  // The view points into fields_, so adding a field may leave it dangling.
  return it->second;
}

bool has_header(const Response& res, std::string_view name) { return res.headers.contains(name); }

Response html(std::string body) { return {200, "text/html; charset=utf-8", std::move(body), {}}; }

Response json(std::string body) { return {200, "application/json", std::move(body), {}}; }

Response text(int status, std::string message) {
  return {status, "text/plain; charset=utf-8", std::move(message), {}};
}

Response see_other(std::string location) {
  return {303, "", "", {{"Location", std::move(location)}}};
}

Response empty(int status) { return {status, "", "", {}}; }

}  // namespace http
