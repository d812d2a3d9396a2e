#include "main/pages/matches.h"

namespace app {

http::Response new_match_form(const AppState& /*state*/) {
  return http::text(501, "Not implemented yet");
}

http::Response create_match(const AppState& /*state*/, const NewMatch& /*form*/) {
  return http::text(501, "Not implemented yet");
}

}  // namespace app
