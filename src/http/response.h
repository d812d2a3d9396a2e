// Responses and the constructors for the system's kinds of answer.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

struct Response {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. Location, Allow
  // False when this answer must not be given to a later request: built
  // over a read that failed, or otherwise of this moment only.
  bool cacheable = true;
  bool frameable = false;  // other sites may show it in a frame (no X-Frame-Options)
};

// Whether `res` carries header `name`, in any case.
bool has_header(const Response& res, std::string_view name);

Response html(std::string body);
Response json(std::string body);
Response text(int status, std::string message);
// 303 See Other to `location`, with an empty body.
Response see_other(std::string location);
// A status with an empty body and no content type.
Response empty(int status);

}  // namespace http
