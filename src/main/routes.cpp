#include "main/routes.h"

#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

#include "common/request_context.h"
#include "http/extract.h"
#include "main/chart_images.h"
#include "main/chart_library.h"
#include "main/contrast.h"
#include "main/dates.h"
#include "main/form_token.h"
#include "main/notice.h"
#include "main/pages/balance.h"
#include "main/pages/daily.h"
#include "main/pages/export.h"
#include "main/pages/history.h"
#include "main/pages/home.h"
#include "main/pages/import.h"
#include "main/pages/leaderboard.h"
#include "main/pages/login.h"
#include "main/pages/match_edit.h"
#include "main/pages/matches.h"
#include "main/pages/players.h"
#include "main/pages/profile.h"
#include "main/pages/retirement.h"
#include "main/pages/seasons.h"
#include "main/pages/session_summary.h"
#include "main/pages/sessions.h"
#include "main/settings.h"
#include "main/trust.h"
#include "store/tags.h"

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
// The guard also leaves out requests that carry a notice.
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
// Pages that name the current season (or prefill today) show the UTC day
// they were built on: it is part of their key.
const http::CacheKey kByPathAndDay = [](const http::Request& req) -> std::optional<std::string> {
  return std::string(req.path()) + "\nday=" + today_utc();
};
// What each kept page reads (store/tags.h): a write that touches none of
// its tags leaves it kept. A name change touches everything, since names
// show beside every match; so pages list only the rows they show.
using Tags = std::vector<std::string>;
http::CacheTags reads(std::initializer_list<std::string_view> fixed) {
  return [fixed = Tags(fixed.begin(), fixed.end())](const http::Request&) { return fixed; };
}
// A page of one player: its row, and for the profile its matches. An id
// that does not parse is answered without reading anything.
http::CacheTags reads_player(bool matches) {
  return [matches](const http::Request& req) {
    auto id = http::path_id(req);
    if (!id) return Tags{};
    Tags tags{store::tags::player(*id)};
    if (matches) tags.push_back(store::tags::player_matches(*id));
    return tags;
  };
}
const http::CacheTags kReadsSession = [](const http::Request& req) {
  auto id = http::path_id(req);
  if (!id) return Tags{};
  // Its matches and, for the mail, the current ratings and addresses.
  return Tags{store::tags::session(*id), std::string(store::tags::kPlayers)};
};
using store::tags::kMatches;
using store::tags::kPlayers;
using store::tags::kSessions;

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

// The export page reads nothing; each file is written on a database worker
// into a temporary file that the server sends from there.
void add_export_routes(GuardedRouter& r, const AppState& state) {
  r.add(
      "GET", "/export",
      [](const http::Request&, const LoginState& login) { return export_page(login); },
      http::Lane::kIo);
  for (const auto& info : kExportFiles) {
    r.add("GET", "/export/" + std::string(info.name),
          adapt(state, [file = info.file](const common::RequestContext& ctx,
                                          const AppState& s) { return export_file(ctx, s, file); }),
          kDb);
  }
}

// The upload alone takes up to kMaxImportBytes, into a temporary file; its
// dry run and the confirmation hold the writer turn, on the write lane.
void add_import_routes(http::Router& router, GuardedRouter& r, const AppState& state) {
  auto uploads = std::make_shared<UploadStore>();
  r.add(
      "GET", "/import",
      [](const http::Request&, const LoginState& login) { return import_form(login); },
      http::Lane::kIo);
  r.add(
      "POST", "/import",
      [state, uploads](const http::Request& req, const LoginState& login) {
        const common::RequestContext ctx{req.arrived};
        return import_upload(ctx, state, *uploads, req, login);
      },
      kWrite);
  router.take_body("POST", "/import", {.max_bytes = kMaxImportBytes, .to_file = true});
  r.add("POST", "/import/confirm",
        adapt(
            state,
            [uploads](const common::RequestContext& ctx, const AppState& s,
                      const ConfirmImport& form, const LoginState& login) {
              return import_confirm(ctx, s, *uploads, form, login);
            },
            kForm<ConfirmImport>),
        kWrite);
}

}  // namespace

http::Router build_router(const AppState& state) {
  return build_router(state, state.settings ? trust_options(*state.settings) : TrustOptions{});
}

http::Router build_router(const AppState& state, const TrustOptions& trust) {
  return build_router(state, trust, nullptr);
}

http::Router build_router(const AppState& state, const TrustOptions& trust,
                          std::shared_ptr<const ChartLibrary> chart_library) {
  if (!chart_library) {
    chart_library = ChartLibrary::load(state.settings ? state.settings->chart_library_file
                                                      : std::string(kDefaultChartLibraryFile));
  }
  http::Router router;
  auto organiser = std::make_shared<Organiser>(trust);
  // Every route goes through the guard: see main/trust.h. Every GET route
  // that only reads stored data names its cache key.
  GuardedRouter r(router, organiser, trust.allowed_hosts);
  r.add("GET", "/", adapt(state, index_handler), kDb,
        {kByPath, reads({kPlayers, kMatches, kSessions})});
  // Keyed by the day too: the current season's link depends on it.
  r.add("GET", "/leaderboard", adapt(state, leaderboard_handler), kDb,
        {kByPathAndDay, reads({kPlayers, kMatches})});
  r.add("GET", "/players", adapt(state, players_list_handler), kDb, {kByPath, reads({kPlayers})});
  // Reads no data: answered on the I/O thread, even while the database is locked.
  r.add("GET", "/players/new",
        adapt(state, [](const common::RequestContext&, const AppState&,
                        const LoginState& login) { return new_player_form(login); }),
        http::Lane::kIo);
  r.add("POST", "/players/new", adapt(state, create_player, kForm<NewPlayer>), kWrite);
  r.add("GET", "/players/:id", adapt(state, player_profile_handler, kId), kDb,
        {kByPath, reads_player(true)});
  r.add("GET", "/players/:id/edit", adapt(state, edit_player_form, kId), kDb,
        {kByPath, reads_player(false)});
  r.add("POST", "/players/:id/edit", adapt(state, update_player, kId, kForm<EditPlayer>), kWrite);
  // Its filter lists every player.
  r.add("GET", "/matches", adapt(state, match_history_page, kQuery<HistoryQuery>), kDb,
        {kByTarget, reads({kMatches, kPlayers})});
  r.add("GET", "/matches/new", adapt(state, new_match_form), kDb, {kByPath, reads({kPlayers})});
  r.add("POST", "/matches/new", adapt(state, create_match_once, kForm<NewMatch>, kFormToken),
        kWrite);
  r.add("POST", "/matches/:id/delete", adapt(state, delete_match, kId), kWrite);
  r.add("GET", "/matches/:id/edit", adapt(state, edit_match_form, kId), kDb,
        {kByPath, reads({kMatches, kPlayers})});
  r.add("POST", "/matches/:id/edit", adapt(state, update_match, kId, kForm<NewMatch>, kFormToken),
        kWrite);
  r.add("POST", "/matches/:id/remove", adapt(state, remove_match, kId, kFormToken), kWrite);
  r.add("GET", "/balance", adapt(state, team_balancer_handler, kQuery<BalanceQuery>), kDb,
        {kByTarget, reads({kPlayers})});
  // Each session with its count of matches.
  r.add("GET", "/sessions", adapt(state, sessions_page_handler, kQuery<SessionsQuery>), kDb,
        {kByTarget, reads({kSessions, kMatches})});
  r.add("GET", "/sessions/:id/preview", adapt(state, session_preview_handler, kId), kDb,
        {kByPath, kReadsSession});
  // The mail routes block for a whole SMTP batch: a lane of their own.
  // With no room on that lane, the busy handler fails the batch at once.
  r.add("POST", "/sessions/:id/send", adapt(state, send_session_email, kId), http::Lane::kBlocking,
        {}, adapt(state, send_session_email_when_busy, kId));
  // A day's page also shows the current top ratings and the all-time
  // partners: every recording reaches it, whatever its day.
  r.add("GET", "/daily", adapt(state, daily_summary_handler, kQuery<DailyQuery>), kDb,
        {kByReportDay, reads({kPlayers, kMatches})});
  r.add("GET", "/daily/public", adapt(state, daily_public_handler, kQuery<DailyQuery>), kDb,
        {kByReportDay, reads({kPlayers, kMatches})});
  r.add("POST", "/daily/send", adapt(state, send_daily_summary, kQuery<DailyQuery>),
        http::Lane::kBlocking, {}, adapt(state, send_daily_summary_when_busy, kQuery<DailyQuery>));
  r.add("GET", "/api/leaderboard", adapt(state, api_leaderboard_handler), kDb,
        {kByPath, reads({kPlayers, kMatches})});
  r.add("GET", "/api/players", adapt(state, api_players_handler), kDb,
        {kByPath, reads({kPlayers})});
  // The chart library from memory, on the I/O thread; images are drawn on
  // threads of their own, which leave every database worker to the pages.
  r.add(
      "GET", kChartLibraryPath,
      [library = std::move(chart_library)](const http::Request& req) {
        return library->answer(req);
      },
      http::Lane::kIo);
  r.add(
      "GET", "/chart",
      [images = std::make_shared<ChartImages>()](const http::Request& req) {
        return chart_image(*images, req);
      },
      http::Lane::kDrawing);
  r.add("POST", "/players/:id/retire", adapt(state, retire_player, kId), kWrite);
  r.add("POST", "/players/:id/return", adapt(state, bring_back_player, kId), kWrite);
  r.add("POST", "/players/:id/delete", adapt(state, delete_player, kId), kWrite);
  r.add("GET", "/seasons", adapt(state, seasons_list_handler), kDb, kByPath);
  r.add("POST", "/seasons", adapt(state, create_season, kForm<NewSeason>), kWrite);
  r.add("GET", "/seasons/:id", adapt(state, season_handler, kId), kDb, kByPathAndDay);
  r.add("POST", "/seasons/:id/rename", adapt(state, rename_season, kId, kForm<RenameSeason>),
        kWrite);
  r.add("POST", "/seasons/:id/end", adapt(state, end_season, kId, kForm<EndSeason>), kWrite);
  add_export_routes(r, state);
  add_import_routes(router, r, state);
  // A fixed text chosen at start: answered on the I/O thread.
  r.add(
      "GET", "/contrast.css",
      [css = contrast_stylesheet(state.settings && state.settings->high_contrast)](
          const http::Request&) { return contrast_css(css); },
      http::Lane::kIo);
  if (organiser->password_mode()) add_login_routes(r, organiser);
  return router;
}

}  // namespace app
