#include "main/pages/history.h"

namespace app {

http::Response match_history_handler(const AppState& /*state*/) {
  return http::text(501, "Not implemented yet");
}

http::Response delete_match(const AppState& /*state*/, std::int64_t /*id*/) {
  return http::text(501, "Not implemented yet");
}

}  // namespace app
