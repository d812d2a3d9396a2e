// The list of recent sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "common/request_context.h"
#include "http/decode.h"
#include "http/response.h"
#include "main/app_state.h"
#include "main/shell.h"

namespace app {

// GET /sessions?before={id}: a page of 20 with "Newer" and "Older" links
// under the table; without the field, sessions_list_handler.
struct SessionsQuery {
  std::optional<std::int64_t> before;
  static constexpr auto fields() {
    return std::tuple{http::field("before", &SessionsQuery::before, &http::empty_string_as_none)};
  }
};

http::Response sessions_list_handler(const common::RequestContext& ctx, const AppState& state,
                                     const LoginState& login = {});  // GET /sessions
http::Response sessions_page_handler(const common::RequestContext& ctx, const AppState& state,
                                     const SessionsQuery& query, const LoginState& login = {});

}  // namespace app
