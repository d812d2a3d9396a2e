#include "http/response.h"

namespace http {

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
