#include "main/pages/matches.h"

#include <string>

#include "main/db_answer.h"
#include "main/format.h"
#include "main/shell.h"
#include "store/matches.h"
#include "store/players.h"

namespace app {

namespace {

// The match-type radios are hidden only to the eye: they stay in the tab
// order, and the focused one's label shows the focus.
constexpr const char* kStyle = R"css(
        .team-box { background: #f9f9f9; padding: 20px; border-radius: 8px; margin-bottom: 20px; }
        .team-box h3 { margin: 0 0 15px 0; color: #003594; }
        .score-row { display: grid; grid-template-columns: 1fr auto 1fr; gap: 20px; align-items: center; margin-bottom: 20px; }
        .vs { font-weight: bold; color: #999; font-size: 20px; }
        .match-type-toggle { display: flex; gap: 10px; margin-bottom: 20px; }
        .match-type-toggle label { flex: 1; padding: 15px; text-align: center; border: 2px solid #ddd; border-radius: 8px; cursor: pointer; }
        .match-type-toggle input { position: absolute; width: 1px; height: 1px; margin: -1px; padding: 0; border: 0; overflow: hidden; clip: rect(0 0 0 0); clip-path: inset(50%); white-space: nowrap; }
        .match-type-toggle input:focus-visible + label { outline: 2px solid #003594; outline-offset: 2px; }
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
                    <label for="team1_score" style="display: block; margin-bottom: 8px; font-weight: bold;">Team 1 Score</label>
                    <input type="number" name="team1_score" id="team1_score" min="0" max="15" required value="11">
                </div>
                <div class="vs">VS</div>
                <div>
                    <label for="team2_score" style="display: block; margin-bottom: 8px; font-weight: bold;">Team 2 Score</label>
                    <input type="number" name="team2_score" id="team2_score" min="0" max="15" required value="0">
                </div>
            </div>
            <button type="submit" class="btn btn-success" style="width: 100%; padding: 14px; font-size: 16px;">Record Match</button>
        </form>)html");

// One team's pickers; the form holds it for team 1 and team 2.
const Template kTeamBox(R"html(            <div class="team-box">
                <h3>Team {{team}}</h3>
                <div>
                    <label for="team{{team}}_player1" style="display: block; margin-bottom: 8px; font-weight: bold;">Player 1</label>
                    <select name="team{{team}}_player1" id="team{{team}}_player1" required>
                        <option value="">Select player...</option>{{options}}
                    </select>
                </div>
                <div class="doubles-player hidden">
                    <label for="team{{team}}_player2" style="display: block; margin-bottom: 8px; font-weight: bold;">Player 2</label>
                    <select name="team{{team}}_player2" id="team{{team}}_player2">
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

}  // namespace

http::Response new_match_form(const AppState& state) {
  auto players = store::player_ratings(*state.pool).value_or({});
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
  auto conn = state.pool->acquire_writer();
  if (!conn) return database_failure(conn.error(), "Failed to create session: ");
  auto recorded = store::record_match(**conn, {
                                                  .match_type = form.match_type,
                                                  .team1_player1 = form.team1_player1,
                                                  .team1_player2 = form.team1_player2,
                                                  .team2_player1 = form.team2_player1,
                                                  .team2_player2 = form.team2_player2,
                                                  .team1_score = form.team1_score,
                                                  .team2_score = form.team2_score,
                                              });
  if (!recorded) {
    const auto& failure = recorded.error();
    return database_failure(failure.error, failure.step == store::RecordingStep::session
                                               ? "Failed to create session: "
                                               : "Failed to create match: ");
  }
  return http::see_other("/matches");
}

}  // namespace app
