// An HTTP request as the handlers see it: no socket, no framework types.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace http {

class BodyFile;

// Far above any form of this system; it bounds what a stalled upload holds.
// A route may allow more (Router::take_body).
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as sent
  std::string content_type;
  std::string body;
  // The body, for a route that takes it into a file (Router::take_body);
  // `body` is then empty. Null when the request had no body.
  std::shared_ptr<BodyFile> body_file;
  // Raw text of the pattern's ":id" segments, filled in by the router;
  // owned, so a request may be moved to the thread that runs its handler.
  std::vector<std::string> path_params;
  // When it was made (the server makes it once the request has been read):
  // the database waits count from here.
  std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now();

  std::string_view path() const { return std::string_view(target).substr(0, target.find('?')); }
  // The text after '?', or empty when there is none.
  std::string_view query() const {
    auto q = target.find('?');
    return q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1);
  }

  // What the origin and login checks read; an absent header is empty.
  std::string host;            // Host
  std::string origin;          // Origin
  std::string sec_fetch_site;  // Sec-Fetch-Site
  std::string referer;         // Referer
  std::string cookie;          // Cookie
  std::string client_address;  // the peer's IP address, as text
  std::string forwarded_for;   // X-Forwarded-For, several fields joined with ","
  // For answers that revalidate or compress by themselves (the chart routes).
  std::string if_none_match;    // If-None-Match
  std::string accept_encoding;  // Accept-Encoding
};

}  // namespace http
