// The day's summary: the organiser's page, the public page and the e-mail.
#pragma once

#include "common/request_context.h"
#include "http/response.h"
#include "main/app_state.h"
#include "main/pages/daily_view.h"
#include "main/shell.h"

namespace app {

http::Response daily_summary_handler(const common::RequestContext& ctx, const AppState& state,
                                     const DailyQuery& query,
                                     const LoginState& login = {});  // GET /daily
http::Response daily_public_handler(const common::RequestContext& ctx, const AppState& state,
                                    const DailyQuery& query);  // GET /daily/public
// POST /daily/send. Blocks for the whole mail batch, which ends early once
// `state.stopping` is requested, holding no database connection while it
// sends.
http::Response send_daily_summary(const common::RequestContext& ctx, const AppState& state,
                                  const DailyQuery& query);
// POST /daily/send when the mail lane has no room: reads the recipients as
// the send does (500 and 400 alike), then fails every one of them with
// kMailLaneBusy, prints the summary line with 0 sent and answers 303 to
// /daily. Mails nothing; quick.
http::Response send_daily_summary_when_busy(const common::RequestContext& ctx,
                                            const AppState& state, const DailyQuery& query);

}  // namespace app
