#include "main/pages/balance.h"

namespace app {

http::Response team_balancer_handler(const AppState& /*state*/, const BalanceQuery& /*query*/) {
  return http::text(501, "Not implemented yet");
}

}  // namespace app
