// The day's summary: the organiser's page, the public page and the e-mail.
#pragma once

#include "http/response.h"
#include "main/app_state.h"
#include "main/pages/daily_view.h"
#include "main/shell.h"

namespace app {

http::Response daily_summary_handler(const AppState& state, const DailyQuery& query,
                                     const LoginState& login = {});  // GET /daily
http::Response daily_public_handler(const AppState& state,
                                    const DailyQuery& query);  // GET /daily/public
// POST /daily/send. Blocks for the whole mail batch, holding no database
// connection while it sends.
http::Response send_daily_summary(const AppState& state, const DailyQuery& query);

}  // namespace app
