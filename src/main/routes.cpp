#include "main/routes.h"

#include <optional>
#include <tuple>

#include "http/extract.h"
#include "main/pages/balance.h"
#include "main/pages/daily.h"
#include "main/pages/history.h"
#include "main/pages/home.h"
#include "main/pages/leaderboard.h"
#include "main/pages/match_edit.h"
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
http::Handler bind(const AppState& state, F f, Extract... extract) {
  return [state, f, extract...](http::Request& req, http::Reply reply) {
    std::optional<http::Response> failure;
    auto take = [&](const auto& x) {
      auto value = x(req);
      if (!value && !failure) failure = value.error();
      return value;
    };
    (void)take;                           // unused by routes without extractors
    std::tuple values{take(extract)...};  // braces: evaluated left to right
    if (failure) return reply(std::move(*failure));
    reply(std::apply([&](auto&... v) { return f(state, *v...); }, values));
  };
}

const auto kId = [](const http::Request& req) { return http::path_id(req); };
template <class R>
const auto kForm = [](const http::Request& req) { return http::form<R>(req); };
template <class R>
const auto kQuery = [](const http::Request& req) { return http::query<R>(req); };

}  // namespace

http::Router build_router(const AppState& state) {
  http::Router r;
  r.add("GET", "/", bind(state, index_handler));
  r.add("GET", "/leaderboard", bind(state, leaderboard_handler));
  r.add("GET", "/players", bind(state, players_list_handler));
  r.add("GET", "/players/new", bind(state, [](const AppState&) { return new_player_form(); }));
  r.add("POST", "/players/new", bind(state, create_player, kForm<NewPlayer>));
  r.add("GET", "/players/:id", bind(state, player_profile_handler, kId));
  r.add("GET", "/players/:id/edit", bind(state, edit_player_form, kId));
  r.add("POST", "/players/:id/edit", bind(state, update_player, kId, kForm<EditPlayer>));
  r.add("GET", "/matches", bind(state, match_history_handler));
  r.add("GET", "/matches/new", bind(state, new_match_form));
  r.add("POST", "/matches/new", bind(state, create_match, kForm<NewMatch>));
  r.add("POST", "/matches/:id/delete", bind(state, delete_match, kId));
  r.add("GET", "/matches/:id/edit", bind(state, edit_match_form, kId));
  r.add("POST", "/matches/:id/edit", bind(state, update_match, kId, kForm<NewMatch>));
  r.add("POST", "/matches/:id/remove", bind(state, remove_match, kId));
  r.add("GET", "/balance", bind(state, team_balancer_handler, kQuery<BalanceQuery>));
  r.add("GET", "/sessions", bind(state, sessions_list_handler));
  r.add("GET", "/sessions/:id/preview", bind(state, session_preview_handler, kId));
  r.add("POST", "/sessions/:id/send", bind(state, send_session_email, kId));
  r.add("GET", "/daily", bind(state, daily_summary_handler, kQuery<DailyQuery>));
  r.add("GET", "/daily/public", bind(state, daily_public_handler, kQuery<DailyQuery>));
  r.add("POST", "/daily/send", bind(state, send_daily_summary, kQuery<DailyQuery>));
  r.add("GET", "/api/leaderboard", bind(state, api_leaderboard_handler));
  r.add("GET", "/api/players", bind(state, api_players_handler));
  return r;
}

}  // namespace app
