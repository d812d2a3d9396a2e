#include "main/pages/home.h"

#include "main/shell.h"

namespace app {

namespace {

constexpr const char* kCountPlayers = "SELECT COUNT(*) FROM players";
constexpr const char* kCountMatches = "SELECT COUNT(*) FROM matches";
constexpr const char* kCountSessions = "SELECT COUNT(*) FROM sessions";

const Template kContent(R"html(
        <h1>🏓 Rallyboard Tracker</h1>
        <p style="color: #666;">Glicko-2 Rating System v3.0</p>
        <div class="stats-grid">
            <div class="stat-card"><div class="stat-value">{{matches}}</div><div class="stat-label">Matches</div></div>
            <div class="stat-card"><div class="stat-value">{{players}}</div><div class="stat-label">Players</div></div>
            <div class="stat-card"><div class="stat-value">{{sessions}}</div><div class="stat-label">Sessions</div></div>
        </div>{{nav}})html");

}  // namespace

http::Response index_handler(const AppState& state) {
  std::int64_t players = 0, matches = 0, sessions = 0;
  // One lease and one read transaction for the three counts: the home page
  // is the hottest route.
  if (auto conn = state.pool->acquire()) {
    db::ReadTransaction snapshot(**conn);
    players = (*conn)->fetch_one<std::int64_t>(kCountPlayers).value_or(0);
    matches = (*conn)->fetch_one<std::int64_t>(kCountMatches).value_or(0);
    sessions = (*conn)->fetch_one<std::int64_t>(kCountSessions).value_or(0);
  }
  return http::html(render_page({
      .title = "Rallyboard Tracker",
      .container_style = "max-width: 600px; text-align: center;",
      .content = Html{kContent.render({
          {"matches", std::to_string(matches)},
          {"players", std::to_string(players)},
          {"sessions", std::to_string(sessions)},
          {"nav", nav_bar()},
      })},
  }));
}

}  // namespace app
