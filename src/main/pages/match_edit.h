// Correcting a recorded match: the edit form in the record-match form's
// look and field names, its post, and removing the match. Both replay the
// later ratings of everyone concerned (store/corrections.h).
#pragma once

#include <cstdint>

#include "common/request_context.h"
#include "http/response.h"
#include "main/app_state.h"
#include "main/pages/matches.h"
#include "main/shell.h"

namespace app {

http::Response edit_match_form(const common::RequestContext& ctx, const AppState& state,
                               std::int64_t id,
                               const LoginState& login = {});  // GET /matches/:id/edit
// POST /matches/:id/edit: 303 to /matches; 404 "Match not found"; a result
// that cannot be right (equal or negative scores, a player twice, a doubles
// side of one) answers 422 with the form as it was posted and the reason.
http::Response update_match(const common::RequestContext& ctx, const AppState& state,
                            std::int64_t id, const NewMatch& form, const FormToken& token = {},
                            const LoginState& login = {});
// POST /matches/:id/remove: 303 to /matches; 404 "Match not found".
// Either post with a one-time token used before changes nothing and
// answers 303 to /matches, as the first did.
http::Response remove_match(const common::RequestContext& ctx, const AppState& state,
                            std::int64_t id, const FormToken& token = {});

}  // namespace app
