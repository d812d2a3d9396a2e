// The notice that an answer's cookie carries to the next page, as that page
// would read it back.
#pragma once

#include <optional>

#include "http/request.h"
#include "http/response.h"
#include "main/notice.h"

namespace testing_support {

inline std::optional<app::Notice> carried_notice(const http::Response& res) {
  http::Request next;
  next.method = "GET";
  for (const auto& [name, value] : res.headers) {
    if (name == "Set-Cookie") next.cookie = value.substr(0, value.find(';'));
  }
  return app::carried_notice(next);
}

}  // namespace testing_support
