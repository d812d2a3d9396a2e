#include "http/browser_headers.h"

#include <algorithm>
#include <string_view>

namespace http {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool has_header(const Response& res, std::string_view name) {
  return std::any_of(res.headers.begin(), res.headers.end(), [&](const auto& h) {
    return std::equal(h.first.begin(), h.first.end(), name.begin(), name.end(),
                      [](char a, char b) { return lower(a) == lower(b); });
  });
}

void add_unless_set(Response& res, std::string_view name, std::string_view value) {
  if (!has_header(res, name)) res.headers.emplace_back(name, value);
}

}  // namespace

void add_browser_headers(Response& res) {
  add_unless_set(res, "X-Content-Type-Options", "nosniff");
  add_unless_set(res, "Referrer-Policy", "same-origin");
  if (!res.frameable) add_unless_set(res, "X-Frame-Options", "DENY");
}

}  // namespace http
