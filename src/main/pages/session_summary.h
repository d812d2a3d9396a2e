// A session's summary: its preview page and its e-mail to the players.
#pragma once

#include <cstdint>

#include "http/response.h"
#include "main/app_state.h"
#include "main/shell.h"

namespace app {

inline constexpr const char* kSessionSummarySubject = "🏓 Pickleball Session Summary";

// GET /sessions/:id/preview
http::Response session_preview_handler(const AppState& state, std::int64_t id,
                                       const LoginState& login = {});
// POST /sessions/:id/send: mails every player of the session who has an
// address, marks the session as sent and answers 303 to /sessions. Blocks for
// the whole batch; holds no database connection while it mails.
http::Response send_session_email(const AppState& state, std::int64_t id);

}  // namespace app
