#include "main/routes.h"

#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

#include "common/request_context.h"
#include "http/extract.h"
#include "main/dates.h"
#include "main/form_token.h"
#include "main/notice.h"
#include "main/pages/balance.h"
#include "main/pages/daily.h"
#include "main/pages/history.h"
#include "main/pages/home.h"
#include "main/pages/leaderboard.h"
#include "main/pages/login.h"
#include "main/pages/match_edit.h"
#include "main/pages/matches.h"
#include "main/pages/players.h"
#include "main/pages/profile.h"
#include "main/pages/session_summary.h"
#include "main/pages/sessions.h"
#include "main/settings.h"
#include "main/trust.h"

namespace app {

namespace {

// Runs the extractors in order; the first that fails answers for the
// request, otherwise `f(ctx, state, values...)` does, told the login state
// as its last argument when it renders a page (and so takes one).
template <class F, class... Extract>
http::Response respond(const common::RequestContext& ctx, const AppState& state,
                       const LoginState& login, const F& f, const http::Request& req,
                       const Extract&... extract) {
  std::optional<http::Response> failure;
  auto take = [&](const auto& x) {
    auto value = x(req);
    if (!value && !failure) failure = value.error();
    return value;
  };
  (void)take;                           // unused by routes without extractors
  std::tuple values{take(extract)...};  // braces: evaluated left to right
  if (failure) return std::move(*failure);
  return std::apply(
      [&](auto&... v) {
        if constexpr (std::is_invocable_v<const F&, const common::RequestContext&, const AppState&,
                                          decltype(*v)..., const LoginState&>) {
          return f(ctx, state, *v..., login);
        } else {
          return f(ctx, state, *v...);
        }
      },
      values);
}

// Adapts a page function to a route handler. The page gets the request's
// context, so that its database waits count from the request's arrival,
// and shows the notice the request carries (main/notice.h).
template <class F, class... Extract>
PageHandler adapt(const AppState& state, F f, Extract... extract) {
  return
      [state, f, extract...](const http::Request& req, const LoginState& login) -> http::Response {
        const common::RequestContext ctx{req.arrived};
        auto res = respond(ctx, state, login, f, req, extract...);
        show_carried_notice(req, res);
        return res;
      };
}

const auto kId = [](const http::Request& req) { return http::path_id(req); };
template <class R>
const auto kForm = [](const http::Request& req) { return http::form<R>(req); };
const auto kFormToken = [](const http::Request& req) { return form_token(req); };
template <class R>
const auto kQuery = [](const http::Request& req) { return http::query<R>(req); };

// Cache keys (see router.h; the guard adds the login state in password
// mode). A route that ignores the query is kept under its path alone, so
// that a query cannot make copies of one page.
// A request that carries a notice has no key: its page is its own.
const http::CacheKey kByPath = unless_notice(
    [](const http::Request& req) -> std::optional<std::string> { return std::string(req.path()); });
const http::CacheKey kByTarget = unless_notice(
    [](const http::Request& req) -> std::optional<std::string> { return req.target; });
// A daily page without a date shows the day it resolved to: that day is
// part of its key (and is checked again after the page was built).
const http::CacheKey kByReportDay =
    unless_notice([](const http::Request& req) -> std::optional<std::string> {
      auto query = http::query<DailyQuery>(req);
      if (!query) return std::nullopt;
      std::string key(req.path());
      key += query->date ? "\ndate=" + *query->date : "\ntoday=" + format_ymd(today_local());
      return key;
    });
constexpr auto kDb = http::Lane::kDatabase;
// Writers wait for the writer turn on threads of their own, never on a reader's.
constexpr auto kWrite = http::Lane::kWrite;

// The login routes take the request itself (its address and cookie) and
// the organiser's state rather than AppState, and decode their own input.
// They touch no database and never block: answered on the I/O thread.
void add_login_routes(GuardedRouter& r, const std::shared_ptr<Organiser>& organiser) {
  r.add(
      "GET", "/login",
      [](const http::Request& req, const LoginState& login) -> http::Response {
        auto q = http::query<LoginQuery>(req);
        return q ? login_form(*q, login) : q.error();
      },
      http::Lane::kIo);
  r.add(
      "POST", "/login",
      [organiser](const http::Request& req, const LoginState& login) -> http::Response {
        auto form = http::form<LoginForm>(req);
        return form ? organiser_login(*organiser, req, *form, login) : form.error();
      },
      http::Lane::kIo);
  r.add(
      "POST", "/logout",
      [organiser](const http::Request& req) { return organiser_logout(*organiser, req); },
      http::Lane::kIo);
}

}  // namespace

http::Router build_router(const AppState& state) {
  return build_router(state, state.settings ? trust_options(*state.settings) : TrustOptions{});
}

http::Router build_router(const AppState& state, const TrustOptions& trust) {
  http::Router router;
  auto organiser = std::make_shared<Organiser>(trust);
  // Every route goes through the guard: see main/trust.h. Every GET route
  // that only reads stored data names its cache key.
  GuardedRouter r(router, organiser, trust.allowed_hosts);
  r.add("GET", "/", adapt(state, index_handler), kDb, kByPath);
  r.add("GET", "/leaderboard", adapt(state, leaderboard_handler), kDb, kByPath);
  r.add("GET", "/players", adapt(state, players_list_handler), kDb, kByPath);
  // Reads no data: answered on the I/O thread, even while the database is locked.
  r.add("GET", "/players/new",
        adapt(state, [](const common::RequestContext&, const AppState&,
                        const LoginState& login) { return new_player_form(login); }),
        http::Lane::kIo);
  r.add("POST", "/players/new", adapt(state, create_player, kForm<NewPlayer>), kWrite);
  r.add("GET", "/players/:id", adapt(state, player_profile_handler, kId), kDb, kByPath);
  r.add("GET", "/players/:id/edit", adapt(state, edit_player_form, kId), kDb, kByPath);
  r.add("POST", "/players/:id/edit", adapt(state, update_player, kId, kForm<EditPlayer>), kWrite);
  r.add("GET", "/matches", adapt(state, match_history_page, kQuery<HistoryQuery>), kDb, kByTarget);
  r.add("GET", "/matches/new", adapt(state, new_match_form), kDb, kByPath);
  r.add("POST", "/matches/new", adapt(state, create_match_once, kForm<NewMatch>, kFormToken),
        kWrite);
  r.add("POST", "/matches/:id/delete", adapt(state, delete_match, kId), kWrite);
  r.add("GET", "/matches/:id/edit", adapt(state, edit_match_form, kId), kDb, kByPath);
  r.add("POST", "/matches/:id/edit", adapt(state, update_match, kId, kForm<NewMatch>, kFormToken),
        kWrite);
  r.add("POST", "/matches/:id/remove", adapt(state, remove_match, kId, kFormToken), kWrite);
  r.add("GET", "/balance", adapt(state, team_balancer_handler, kQuery<BalanceQuery>), kDb,
        kByTarget);
  r.add("GET", "/sessions", adapt(state, sessions_page_handler, kQuery<SessionsQuery>), kDb,
        kByTarget);
  r.add("GET", "/sessions/:id/preview", adapt(state, session_preview_handler, kId), kDb, kByPath);
  // The mail routes block for a whole SMTP batch: a lane of their own.
  // With no room on that lane, the busy handler fails the batch at once.
  r.add("POST", "/sessions/:id/send", adapt(state, send_session_email, kId), http::Lane::kBlocking,
        {}, adapt(state, send_session_email_when_busy, kId));
  r.add("GET", "/daily", adapt(state, daily_summary_handler, kQuery<DailyQuery>), kDb,
        kByReportDay);
  r.add("GET", "/daily/public", adapt(state, daily_public_handler, kQuery<DailyQuery>), kDb,
        kByReportDay);
  r.add("POST", "/daily/send", adapt(state, send_daily_summary, kQuery<DailyQuery>),
        http::Lane::kBlocking, {}, adapt(state, send_daily_summary_when_busy, kQuery<DailyQuery>));
  r.add("GET", "/api/leaderboard", adapt(state, api_leaderboard_handler), kDb, kByPath);
  r.add("GET", "/api/players", adapt(state, api_players_handler), kDb, kByPath);
  if (organiser->password_mode()) add_login_routes(r, organiser);
  return router;
}

}  // namespace app
