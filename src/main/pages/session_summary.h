// A session's summary: its preview page and its e-mail to the players.
#pragma once

#include <cstdint>

#include "common/request_context.h"
#include "http/response.h"
#include "main/app_state.h"
#include "main/shell.h"

namespace app {

inline constexpr const char* kSessionSummarySubject = "🏓 Pickleball Session Summary";

// GET /sessions/:id/preview
http::Response session_preview_handler(const common::RequestContext& ctx, const AppState& state,
                                       std::int64_t id, const LoginState& login = {});
// POST /sessions/:id/send: mails every player of the session who has an
// address, marks the session as sent and answers 303 to /sessions. Blocks for
// the whole batch, which ends early once `state.stopping` is requested (the
// session is still marked); holds no database connection while it mails.
http::Response send_session_email(const common::RequestContext& ctx, const AppState& state,
                                  std::int64_t id);
// POST /sessions/:id/send when the mail lane has no room: reads the
// recipients as the send does (500 and 400 alike), then fails every one of
// them with kMailLaneBusy, prints the summary line with 0 sent and answers
// 303 to /sessions, leaving the session unmarked. Mails nothing; quick.
http::Response send_session_email_when_busy(const common::RequestContext& ctx,
                                            const AppState& state, std::int64_t id);

}  // namespace app
