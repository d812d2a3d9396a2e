// Recording a match: the form and its post.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "common/request_context.h"
#include "http/decode.h"
#include "http/response.h"
#include "main/app_state.h"
#include "main/form_token.h"
#include "main/shell.h"
#include "store/matches.h"

namespace app {

struct NewMatch {
  std::string match_type;
  std::int64_t team1_player1;
  std::optional<std::int64_t> team1_player2;
  std::int64_t team2_player1;
  std::optional<std::int64_t> team2_player2;
  std::int32_t team1_score;
  std::int32_t team2_score;
  static constexpr auto fields() {
    return std::tuple{
        http::field("match_type", &NewMatch::match_type),
        http::field("team1_player1", &NewMatch::team1_player1),
        http::field("team1_player2", &NewMatch::team1_player2, &http::empty_string_as_none),
        http::field("team2_player1", &NewMatch::team2_player1),
        http::field("team2_player2", &NewMatch::team2_player2, &http::empty_string_as_none),
        http::field("team1_score", &NewMatch::team1_score),
        http::field("team2_score", &NewMatch::team2_score)};
  }
};

// The form as the store takes a result.
store::MatchEntry match_entry(const NewMatch& form);

http::Response new_match_form(const common::RequestContext& ctx, const AppState& state,
                              const LoginState& login = {});  // GET /matches/new
http::Response create_match(const common::RequestContext& ctx, const AppState& state,
                            const NewMatch& form);  // POST /matches/new
// The route's handler: create_match guarded by the form's one-time token; a
// token used before records nothing and answers 303 to /matches, as the
// first post did.
http::Response create_match_once(const common::RequestContext& ctx, const AppState& state,
                                 const NewMatch& form, const FormToken& token);

}  // namespace app
