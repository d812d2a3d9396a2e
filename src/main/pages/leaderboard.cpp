#include "main/pages/leaderboard.h"

namespace app {

http::Response leaderboard_handler(const AppState& /*state*/) {
  return http::text(501, "Not implemented yet");
}

http::Response api_leaderboard_handler(const AppState& /*state*/) {
  return http::text(501, "Not implemented yet");
}

}  // namespace app
