#include "main/pages/sessions.h"

namespace app {

http::Response sessions_list_handler(const AppState& /*state*/) {
  return http::text(501, "Not implemented yet");
}

}  // namespace app
