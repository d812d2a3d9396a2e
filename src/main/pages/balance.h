// The team balancer.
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

// The pickers send an empty value for "Select...": read as no choice.
struct BalanceQuery {
  std::optional<std::int64_t> p1, p2, p3, p4;
  static constexpr auto fields() {
    return std::tuple{http::field("p1", &BalanceQuery::p1, &http::empty_string_as_none),
                      http::field("p2", &BalanceQuery::p2, &http::empty_string_as_none),
                      http::field("p3", &BalanceQuery::p3, &http::empty_string_as_none),
                      http::field("p4", &BalanceQuery::p4, &http::empty_string_as_none)};
  }
};

http::Response team_balancer_handler(const common::RequestContext& ctx, const AppState& state,
                                     const BalanceQuery& query,
                                     const LoginState& login = {});  // GET /balance

}  // namespace app
