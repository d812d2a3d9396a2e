// The match history and undoing a match.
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

// GET /matches?before={id}&player={id}: a page of 50, "Newer" and "Older"
// links and the player filter under the table. Both fields are optional:
// without them it is the newest 50 of everyone, match_history_handler.
struct HistoryQuery {
  std::optional<std::int64_t> before;
  std::optional<std::int64_t> player;
  static constexpr auto fields() {
    return std::tuple{http::field("before", &HistoryQuery::before, &http::empty_string_as_none),
                      http::field("player", &HistoryQuery::player, &http::empty_string_as_none)};
  }
};

http::Response match_history_handler(const common::RequestContext& ctx, const AppState& state,
                                     const LoginState& login = {});  // GET /matches
http::Response match_history_page(const common::RequestContext& ctx, const AppState& state,
                                  const HistoryQuery& query, const LoginState& login = {});
http::Response delete_match(const common::RequestContext& ctx, const AppState& state,
                            std::int64_t id);  // POST /matches/:id/delete

}  // namespace app
