#include "main/pages/players.h"

namespace app {

http::Response players_list_handler(const AppState& /*state*/) {
  return http::text(501, "Not implemented yet");
}

http::Response new_player_form() { return http::text(501, "Not implemented yet"); }

http::Response create_player(const AppState& /*state*/, const NewPlayer& /*form*/) {
  return http::text(501, "Not implemented yet");
}

http::Response edit_player_form(const AppState& /*state*/, std::int64_t /*id*/) {
  return http::text(501, "Not implemented yet");
}

http::Response update_player(const AppState& /*state*/, std::int64_t /*id*/,
                             const EditPlayer& /*form*/) {
  return http::text(501, "Not implemented yet");
}

http::Response api_players_handler(const AppState& /*state*/) {
  return http::text(501, "Not implemented yet");
}

}  // namespace app
