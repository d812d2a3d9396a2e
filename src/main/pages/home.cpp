/*
 * Renders the start page: three totals and the navigation bar. The totals come from the shared
 * club_counts object in the application state, which is given the pool to read with, rather than
 * from queries written here.
 */
#include "main/pages/home.h"

#include "main/shell.h"
#include "store/overview.h"

namespace app {

namespace {

const Template kContent(R"html(
        <h1>🏓 Rallyboard Tracker</h1>
        <p style="color: #666;">Glicko-2 Rating System v3.0</p>
        <div class="stats-grid">
            <div class="stat-card"><div class="stat-value">{{matches}}</div><div class="stat-label">Matches</div></div>
            <div class="stat-card"><div class="stat-value">{{players}}</div><div class="stat-label">Players</div></div>
            <div class="stat-card"><div class="stat-value">{{sessions}}</div><div class="stat-label">Sessions</div></div>
        </div>{{nav}})html");

}  // namespace

http::Response index_handler(const common::RequestContext& ctx, const AppState& state,
                             const LoginState& login) {
  // The result holds both the counts and whether they are complete; the page is rendered either
  // way.
  const auto read = state.club_counts->read(ctx, state.pool);
  const auto& counts = read.value;
  auto res = http::html(render_page({
      .title = "Rallyboard Tracker",
      .container_style = "max-width: 600px; text-align: center;",
      .content = Html{kContent.render({
          {"matches", std::to_string(counts.matches)},
          {"players", std::to_string(counts.players)},
          {"sessions", std::to_string(counts.sessions)},
          {"nav", nav_bar(login)},
      })},
  }));
  // A count that failed shows as 0, so such a page must not be marked cacheable, or the wrong
  // number would outlive the failure.
  res.cacheable = read.complete();
  return res;
}

}  // namespace app
