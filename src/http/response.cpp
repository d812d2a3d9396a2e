#include "http/response.h"

#include <algorithm>

#include "http/ascii.h"

namespace http {

bool has_header(const Response& res, std::string_view name) {
  return std::any_of(res.headers.begin(), res.headers.end(),
                     [&](const auto& h) { return iequals(h.first, name); });
}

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
