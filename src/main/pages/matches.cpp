#include "main/pages/matches.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "glicko/rating.h"
#include "main/format.h"
#include "main/shell.h"

namespace app {

namespace {

constexpr const char* kPlayerOptions =
    "SELECT id, name, singles_rating, doubles_rating FROM players ORDER BY name";
constexpr const char* kInsertSession =
    "INSERT INTO sessions (notes) VALUES ('Web UI Session') RETURNING id";
constexpr const char* kInsertMatch =
    "INSERT INTO matches (session_id, match_type, team1_score, team2_score) VALUES (?, ?, ?, ?) "
    "RETURNING id";
constexpr const char* kReadSingles =
    "SELECT singles_rating, singles_rd, singles_volatility FROM players WHERE id = ?";
constexpr const char* kReadDoubles =
    "SELECT doubles_rating, doubles_rd, doubles_volatility FROM players WHERE id = ?";
constexpr const char* kUpdateSingles = "UPDATE players SET singles_rating = ? WHERE id = ?";
constexpr const char* kUpdateDoubles = "UPDATE players SET doubles_rating = ? WHERE id = ?";
constexpr const char* kInsertTeam1 =
    "INSERT INTO match_participants (match_id, player_id, team, rating_before, rd_before, "
    "volatility_before, rating_after, rd_after, volatility_after, rating_change) VALUES (?, ?, 1, "
    "?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertTeam2 =
    "INSERT INTO match_participants (match_id, player_id, team, rating_before, rd_before, "
    "volatility_before, rating_after, rd_after, volatility_after, rating_change) VALUES (?, ?, 2, "
    "?, ?, ?, ?, ?, ?, ?)";

struct PlayerOption {
  std::int64_t id;
  std::string name;
  double singles_rating;
  double doubles_rating;
};

// The statements of one rating format.
struct FormatSql {
  const char* read;
  const char* update;
};
constexpr FormatSql kSingles{kReadSingles, kUpdateSingles};
constexpr FormatSql kDoubles{kReadDoubles, kUpdateDoubles};

constexpr const char* kStyle = R"css(
        .team-box { background: #f9f9f9; padding: 20px; border-radius: 8px; margin-bottom: 20px; }
        .team-box h3 { margin: 0 0 15px 0; color: #003594; }
        .score-row { display: grid; grid-template-columns: 1fr auto 1fr; gap: 20px; align-items: center; margin-bottom: 20px; }
        .vs { font-weight: bold; color: #999; font-size: 20px; }
        .match-type-toggle { display: flex; gap: 10px; margin-bottom: 20px; }
        .match-type-toggle label { flex: 1; padding: 15px; text-align: center; border: 2px solid #ddd; border-radius: 8px; cursor: pointer; }
        .match-type-toggle input { display: none; }
        .match-type-toggle input:checked + label { border-color: #003594; background: #f0f5ff; color: #003594; }
        .doubles-player { margin-top: 15px; }
        .hidden { display: none !important; }
        select, input[type="number"] { width: 100%; padding: 12px; border: 2px solid #ddd; border-radius: 8px; box-sizing: border-box; }
)css";

const Template kContent(R"html(
        <h1>🎾 Record Match Result</h1>{{nav}}
        <form method="POST" action="/matches/new">
            <div class="match-type-toggle">
                <input type="radio" name="match_type" id="singles" value="singles" checked>
                <label for="singles">🎾 Singles</label>
                <input type="radio" name="match_type" id="doubles" value="doubles">
                <label for="doubles">👥 Doubles</label>
            </div>
{{team1}}{{team2}}            <div class="score-row">
                <div>
                    <label style="display: block; margin-bottom: 8px; font-weight: bold;">Team 1 Score</label>
                    <input type="number" name="team1_score" min="0" max="15" required value="11">
                </div>
                <div class="vs">VS</div>
                <div>
                    <label style="display: block; margin-bottom: 8px; font-weight: bold;">Team 2 Score</label>
                    <input type="number" name="team2_score" min="0" max="15" required value="0">
                </div>
            </div>
            <button type="submit" class="btn btn-success" style="width: 100%; padding: 14px; font-size: 16px;">Record Match</button>
        </form>)html");

// One team's pickers; the form holds it for team 1 and team 2.
const Template kTeamBox(R"html(            <div class="team-box">
                <h3>Team {{team}}</h3>
                <div>
                    <label style="display: block; margin-bottom: 8px; font-weight: bold;">Player 1</label>
                    <select name="team{{team}}_player1" required>
                        <option value="">Select player...</option>{{options}}
                    </select>
                </div>
                <div class="doubles-player hidden">
                    <label style="display: block; margin-bottom: 8px; font-weight: bold;">Player 2</label>
                    <select name="team{{team}}_player2">
                        <option value="">Select player...</option>{{options}}
                    </select>
                </div>
            </div>
)html");

const Template kOption(
    R"html(<option value="{{id}}">{{name}} (S:{{singles}} / D:{{doubles}})</option>)html");

constexpr const char* kToggleScript = R"html(
    <script>
        document.querySelectorAll('input[name="match_type"]').forEach(function (radio) {
            radio.addEventListener('change', function () {
                var singles = this.value === 'singles';
                document.querySelectorAll('.doubles-player').forEach(function (el) {
                    el.classList.toggle('hidden', singles);
                });
            });
        });
    </script>)html";

// Every player of a side moves by this many points, up for the winners and
// down for the losers. The margin is taken in 64 bits so that no pair of
// scores can overflow.
double rating_step(std::int32_t team1_score, std::int32_t team2_score) {
  auto margin = std::llabs(std::int64_t{team1_score} - std::int64_t{team2_score});
  return (static_cast<double>(margin) / 11.0 * 0.5 + 1.0) * 32.0;
}

std::vector<std::int64_t> team(std::int64_t first, const std::optional<std::int64_t>& second,
                               bool doubles) {
  std::vector<std::int64_t> ids{first};
  if (doubles && second) ids.push_back(*second);
  return ids;
}

// Moves one player's rating of the match's format and stores the participant
// row. Failures are passed over: an unknown id reads as a new player, its
// update changes nothing and its row is refused by the foreign key.
void rate_player(db::Connection& conn, const FormatSql& sql, const char* insert,
                 std::int64_t match_id, std::int64_t player_id, double change) {
  auto before = conn.fetch_one<glicko::GlickoRating>(sql.read, player_id)
                    .value_or(glicko::GlickoRating::new_player());
  double after = before.rating + change;
  (void)conn.execute(sql.update, after, player_id);
  (void)conn.execute(insert, match_id, player_id, before.rating, before.rd, before.volatility,
                     after, before.rd, before.volatility, change);
}

}  // namespace

http::Response new_match_form(const AppState& state) {
  auto players = state.pool->fetch_all<PlayerOption>(kPlayerOptions).value_or({});
  std::string options;
  for (const auto& p : players) {
    kOption.render_to(options, {
                                   {"id", std::to_string(p.id)},
                                   {"name", p.name},
                                   {"singles", whole(p.singles_rating)},
                                   {"doubles", whole(p.doubles_rating)},
                               });
  }
  return http::html(render_page({
      .title = "Record Match - Rallyboard",
      .container_style = "max-width: 600px;",
      .extra_style = kStyle,
      .content = Html{kContent.render({
          {"nav", nav_bar()},
          {"team1", Html{kTeamBox.render({{"team", "1"}, {"options", HtmlRef{options}}})}},
          {"team2", Html{kTeamBox.render({{"team", "2"}, {"options", HtmlRef{options}}})}},
      })},
      .after_container = Html{kToggleScript},
  }));
}

http::Response create_match(const AppState& state, const NewMatch& form) {
  // One immediate transaction on one connection: concurrent recordings that
  // share a player queue for the write lock instead of losing each other's
  // read-modify-write, and a failed match insert leaves no orphan session.
  auto conn = state.pool->acquire_writer();
  if (!conn) return http::text(500, "Failed to create session: " + conn.error().message);
  auto tx = db::Transaction::begin_immediate(**conn);
  if (!tx) return http::text(500, "Failed to create session: " + tx.error().message);

  auto session_id = (*conn)->fetch_one<std::int64_t>(kInsertSession);
  if (!session_id)
    return http::text(500, "Failed to create session: " + session_id.error().message);
  auto match_id = (*conn)->fetch_one<std::int64_t>(kInsertMatch, *session_id, form.match_type,
                                                   form.team1_score, form.team2_score);
  if (!match_id) return http::text(500, "Failed to create match: " + match_id.error().message);

  bool doubles = form.match_type == "doubles";
  const FormatSql& sql = doubles ? kDoubles : kSingles;
  double step = rating_step(form.team1_score, form.team2_score);
  // Equal scores count as a team-2 win.
  double team1_change = form.team1_score > form.team2_score ? step : -step;
  for (auto id : team(form.team1_player1, form.team1_player2, doubles)) {
    rate_player(**conn, sql, kInsertTeam1, *match_id, id, team1_change);
  }
  for (auto id : team(form.team2_player1, form.team2_player2, doubles)) {
    rate_player(**conn, sql, kInsertTeam2, *match_id, id, -team1_change);
  }

  if (auto done = tx->commit(); !done) {
    return http::text(500, "Failed to create match: " + done.error().message);
  }
  return http::see_other("/matches");
}

}  // namespace app
