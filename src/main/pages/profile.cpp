#include "main/pages/profile.h"

namespace app {

http::Response player_profile_handler(const AppState& /*state*/, std::int64_t /*id*/) {
  return http::text(501, "Not implemented yet");
}

}  // namespace app
