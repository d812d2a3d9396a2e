#include "main/routes.h"

#include <optional>
#include <tuple>

#include "db/request_scope.h"
#include "http/extract.h"
#include "main/dates.h"
#include "main/pages/balance.h"
#include "main/pages/daily.h"
#include "main/pages/history.h"
#include "main/pages/home.h"
#include "main/pages/leaderboard.h"
#include "main/pages/matches.h"
#include "main/pages/players.h"
#include "main/pages/profile.h"
#include "main/pages/session_summary.h"
#include "main/pages/sessions.h"

namespace app {

namespace {

// Runs the extractors in order; the first that fails answers for the
// request, otherwise `f(state, values...)` does.
template <class F, class... Extract>
http::Response respond(const AppState& state, const F& f, const http::Request& req,
                       const Extract&... extract) {
  {
    std::optional<http::Response> failure;
    auto take = [&](const auto& x) {
      auto value = x(req);
      if (!value && !failure) failure = value.error();
      return value;
    };
    (void)take;                           // unused by routes without extractors
    std::tuple values{take(extract)...};  // braces: evaluated left to right
    if (failure) return std::move(*failure);
    return std::apply([&](auto&... v) { return f(state, *v...); }, values);
  }
}

// Adapts a page function to a route handler. Its database waits count from
// the request's arrival, and an answer over any failed database operation
// (which a listing shows as empty) is marked as not to be kept.
template <class F, class... Extract>
http::Handler adapt(const AppState& state, F f, Extract... extract) {
  return [state, f, extract...](const http::Request& req) -> http::Response {
    db::RequestScope scope(req.arrived);
    http::Response res = respond(state, f, req, extract...);
    if (scope.failures() > 0) res.cacheable = false;
    return res;
  };
}

const auto kId = [](const http::Request& req) { return http::path_id(req); };

// Cache keys (see router.h). A route that ignores the query is kept under
// its path alone, so that a query cannot make copies of one page.
const http::CacheKey kByPath = [](const http::Request& req) -> std::optional<std::string> {
  return std::string(req.path());
};
const http::CacheKey kByTarget = [](const http::Request& req) -> std::optional<std::string> {
  return req.target;
};
// A daily page without a date shows the day it resolved to: that day is
// part of its key (and is checked again after the page was built).
const http::CacheKey kByReportDay = [](const http::Request& req) -> std::optional<std::string> {
  auto query = http::query<DailyQuery>(req);
  if (!query) return std::nullopt;
  std::string key(req.path());
  key += query->date ? "\ndate=" + *query->date : "\ntoday=" + format_ymd(today_local());
  return key;
};
template <class R>
const auto kForm = [](const http::Request& req) { return http::form<R>(req); };
template <class R>
const auto kQuery = [](const http::Request& req) { return http::query<R>(req); };

}  // namespace

http::Router build_router(const AppState& state) {
  http::Router r;
  // Every GET route that only reads stored data names its cache key.
  r.add("GET", "/", adapt(state, index_handler), http::Lane::database, kByPath);
  r.add("GET", "/leaderboard", adapt(state, leaderboard_handler), http::Lane::database, kByPath);
  r.add("GET", "/players", adapt(state, players_list_handler), http::Lane::database, kByPath);
  // Reads no data: answered on the I/O thread, even while the database is locked.
  r.add("GET", "/players/new", adapt(state, [](const AppState&) { return new_player_form(); }),
        http::Lane::io);
  r.add("POST", "/players/new", adapt(state, create_player, kForm<NewPlayer>));
  r.add("GET", "/players/:id", adapt(state, player_profile_handler, kId), http::Lane::database,
        kByPath);
  r.add("GET", "/players/:id/edit", adapt(state, edit_player_form, kId), http::Lane::database,
        kByPath);
  r.add("POST", "/players/:id/edit", adapt(state, update_player, kId, kForm<EditPlayer>));
  r.add("GET", "/matches", adapt(state, match_history_handler), http::Lane::database, kByPath);
  r.add("GET", "/matches/new", adapt(state, new_match_form), http::Lane::database, kByPath);
  r.add("POST", "/matches/new", adapt(state, create_match, kForm<NewMatch>));
  r.add("POST", "/matches/:id/delete", adapt(state, delete_match, kId));
  r.add("GET", "/balance", adapt(state, team_balancer_handler, kQuery<BalanceQuery>),
        http::Lane::database, kByTarget);
  r.add("GET", "/sessions", adapt(state, sessions_list_handler), http::Lane::database, kByPath);
  r.add("GET", "/sessions/:id/preview", adapt(state, session_preview_handler, kId),
        http::Lane::database, kByPath);
  // The mail routes block for a whole SMTP batch: a lane of their own.
  r.add("POST", "/sessions/:id/send", adapt(state, send_session_email, kId), http::Lane::blocking);
  r.add("GET", "/daily", adapt(state, daily_summary_handler, kQuery<DailyQuery>),
        http::Lane::database, kByReportDay);
  r.add("GET", "/daily/public", adapt(state, daily_public_handler, kQuery<DailyQuery>),
        http::Lane::database, kByReportDay);
  r.add("POST", "/daily/send", adapt(state, send_daily_summary, kQuery<DailyQuery>),
        http::Lane::blocking);
  r.add("GET", "/api/leaderboard", adapt(state, api_leaderboard_handler), http::Lane::database,
        kByPath);
  r.add("GET", "/api/players", adapt(state, api_players_handler), http::Lane::database, kByPath);
  return r;
}

}  // namespace app
