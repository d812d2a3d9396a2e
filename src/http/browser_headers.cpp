/*
 * Fills in a response's protective browser headers, looking each one up by name before adding it.
 */
#include "http/browser_headers.h"

#include <string_view>

namespace http {

namespace {

void add_unless_set(Response& res, std::string_view name, std::string_view value) {
  // The check also keeps a second pass from adding duplicates.
  if (!has_header(res, name)) res.headers.add(name, value);
}

}  // namespace

void add_browser_headers(Response& res) {
  add_unless_set(res, "X-Content-Type-Options", "nosniff");
  add_unless_set(res, "Referrer-Policy", "same-origin");
  if (!res.frameable) add_unless_set(res, "X-Frame-Options", "DENY");
}

}  // namespace http
