/*
 * Builds the page around the match form: the caller supplies the texts, action, values and extra
 * blocks, and render_match_form fits them into one layout. The player lists are rendered first and
 * put into two team boxes, which go with the other fields into the content template. Scripts
 * behind the form then toggle the second pickers, warn about doubtful entries and supply one-time
 * tokens. They find the fields by id, name and class, so a field renamed in a template has to be
 * renamed in the scripts as well.
 */
#include "main/pages/match_form.h"

#include "main/format.h"
#include "main/shell.h"

namespace app {

namespace {

// The match-type radios are hidden only to the eye: they stay in the tab
// order, and the focused one's label shows the focus.
constexpr std::string_view kStyle = R"css(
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

// A match type that is neither singles nor doubles leaves both radios unchecked. The min and max
// of the scores are checked by the browser, so code that receives the post has to make its own
// score checks. The form_token field is written empty and stays empty unless the script fills it.
// before_form and after_form lie outside the form element, which lets a caller add a second form
// there.
const Template kContent(R"html(
        <h1>{{heading}}</h1>{{nav}}{{before_form}}
        <form method="POST" action="{{action}}">
            <input type="hidden" name="form_token" value="">
            <div class="match-type-toggle" role="radiogroup" aria-label="Match type">
                <input type="radio" name="match_type" id="singles" value="singles"{{singles_checked}}>
                <label for="singles">🎾 Singles</label>
                <input type="radio" name="match_type" id="doubles" value="doubles"{{doubles_checked}}>
                <label for="doubles">👥 Doubles</label>
            </div>
            <h2 class="visually-hidden">Teams</h2>
{{team1}}{{team2}}            <div class="score-row">
                <div>
                    <label for="team1_score" style="display: block; margin-bottom: 8px; font-weight: bold;">Team 1 Score</label>
                    <input type="number" name="team1_score" id="team1_score" min="0" max="15" required value="{{score1}}">
                </div>
                <div class="vs">VS</div>
                <div>
                    <label for="team2_score" style="display: block; margin-bottom: 8px; font-weight: bold;">Team 2 Score</label>
                    <input type="number" name="team2_score" id="team2_score" min="0" max="15" required value="{{score2}}">
                </div>
            </div>
            {{submit}}
        </form>{{after_form}})html");
// Kept apart from the content template because log_in_to_record takes its place when the controls
// are not shown. The scripts look it up by type="submit"; where no such button exists,
// insertBefore gets null and puts the message at the end of the form.
const Template kSubmit(
    R"html(<button type="submit" class="btn btn-success" style="width: 100%; padding: 14px; font-size: 16px;">{{button}}</button>)html");

// One team's pickers; the form holds it for team 1 and team 2. Its heading
// names the group, so that each "Player 1" is read with its team; the
// hidden heading above the two keeps the page's heading levels in order.
const Template kTeamBox(
    R"html(            <div class="team-box" role="group" aria-labelledby="team{{team}}_heading">
                <h3 id="team{{team}}_heading">Team {{team}}</h3>
                <div>
                    <label for="team{{team}}_player1" style="display: block; margin-bottom: 8px; font-weight: bold;">Player 1</label>
                    <select name="team{{team}}_player1" id="team{{team}}_player1" required>
                        <option value="">Select player...</option>{{options1}}
                    </select>
                </div>
                <div class="doubles-player{{hidden}}">
                    <label for="team{{team}}_player2" style="display: block; margin-bottom: 8px; font-weight: bold;">Player 2</label>
                    <select name="team{{team}}_player2" id="team{{team}}_player2">
                        <option value="">Select player...</option>{{options2}}
                    </select>
                </div>
            </div>
)html");

// The id is what gets posted; the name and the two ratings, S for singles and D for doubles, only
// help the user choose.
const Template kOption(
    R"html(<option value="{{id}}"{{selected}}>{{name}} (S:{{singles}} / D:{{doubles}})</option>)html");

// These scripts query the form as they run, so they must come after it in the page. Their order
// counts: submit listeners on one element run in the order they were added, and the token script
// skips an event the check has cancelled, so a stopped form is not marked as sent with its button
// disabled. In singles the check ignores odd picker positions, because a hidden second picker
// keeps its value. A token is 16 random bytes as 32 hex digits, and the suffix -0, -1 and so on,
// in page order, tells the page's forms apart.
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
    </script>
    <script>
        // What the server takes but no one means: a player chosen twice is
        // refused, a doubles side of one is asked about, and equal scores are
        // said to count for Team 2. The message is announced and tied to the
        // fields it is about.
        (function () {
            // The record form only: a correction's post is refused with the
            // reason by the server itself. Where the page's DOM lacks what this
            // needs, the form works as before.
            var toggle = document.querySelector('.match-type-toggle');
            var form = toggle && toggle.closest ? toggle.closest('form') : null;
            if (!form || !form.insertBefore || form.getAttribute('action') !== '/matches/new') return;
            var button = form.querySelector('button[type="submit"]');
            var message = document.createElement('p');
            message.id = 'match-form-message';
            message.setAttribute('role', 'status');
            message.setAttribute('aria-live', 'polite');
            message.style.cssText = 'font-weight: bold; color: #721c24; min-height: 1em; margin: 0 0 12px 0;';
            form.insertBefore(message, button);
            var pickers = ['team1_player1', 'team1_player2', 'team2_player1', 'team2_player2'].map(function (id) {
                return document.getElementById(id);
            });
            var scores = [document.getElementById('team1_score'), document.getElementById('team2_score')];
            var tied = [];
            function say(text, fields) {
                tied.forEach(function (f) { f.removeAttribute('aria-describedby'); f.removeAttribute('aria-invalid'); });
                tied = text ? fields : [];
                tied.forEach(function (f) { f.setAttribute('aria-describedby', message.id); });
                message.textContent = text;
            }
            function doubles() { return document.getElementById('doubles').checked; }
            function chosen() {
                return pickers.filter(function (p, i) { return p.value !== '' && (doubles() || i % 2 === 0); });
            }
            function twice() {
                var list = chosen();
                return list.filter(function (p) {
                    return list.some(function (q) { return q !== p && q.value === p.value; });
                });
            }
            function equalScores() { return scores[0].value !== '' && scores[0].value === scores[1].value; }
            function check() {
                var repeated = twice();
                if (repeated.length) {
                    say('A player can play only once in a match.', repeated);
                    repeated.forEach(function (f) { f.setAttribute('aria-invalid', 'true'); });
                } else if (equalScores()) {
                    say('Equal scores count as a win for Team 2.', scores);
                } else {
                    say('', []);
                }
            }
            pickers.concat(scores).forEach(function (f) {
                f.addEventListener('change', check);
                f.addEventListener('input', check);
            });
            document.querySelectorAll('input[name="match_type"]').forEach(function (r) { r.addEventListener('change', check); });
            form.addEventListener('submit', function (event) {
                check();
                if (twice().length) {
                    event.preventDefault();
                    twice()[0].focus();
                    return;
                }
                if (doubles()) {
                    var short = [1, 2].filter(function (team) {
                        return pickers[(team - 1) * 2].value !== '' && pickers[(team - 1) * 2 + 1].value === '';
                    });
                    if (short.length && !confirm('Team ' + short.join(' and Team ') + ' of this doubles match has one player. Record it so?')) {
                        event.preventDefault();
                        pickers[(short[0] - 1) * 2 + 1].focus();
                        return;
                    }
                }
                if (equalScores() && !confirm('The scores are equal: this counts as a win for Team 2. Record it so?')) {
                    event.preventDefault();
                    scores[1].focus();
                }
            });
        })();
    </script>
    <script>
        // Each form's one-time token comes from the page's history entry, so
        // that a double tap, a reload or Back and submit again post the same
        // token, which the server takes once; a new visit gets a new one. A
        // form sent already sends nothing more, and its button says so.
        (function () {
            // Without them the forms post no token and record as before.
            var history = window.history, crypto = window.crypto;
            if (!history || !crypto) return;
            var state = history.state && typeof history.state === 'object' ? history.state : {};
            if (!state.formToken) {
                var bytes = new Uint8Array(16);
                crypto.getRandomValues(bytes);
                state.formToken = Array.prototype.map.call(bytes, function (b) {
                    return (b < 16 ? '0' : '') + b.toString(16);
                }).join('');
                try { history.replaceState(state, ''); } catch (e) { /* the token still serves this visit */ }
            }
            document.querySelectorAll('input[name="form_token"]').forEach(function (field, i) {
                field.value = state.formToken + '-' + i;
            });
            var forms = document.querySelectorAll('form[method="POST"]');
            forms.forEach(function (form) {
                form.addEventListener('submit', function (event) {
                    if (event.defaultPrevented) return;
                    if (form.dataset.sent) { event.preventDefault(); return; }
                    form.dataset.sent = '1';
                    var button = form.querySelector('button[type="submit"]');
                    if (button) button.disabled = true;
                });
            });
            // Back shows the page as it was left: usable again, with the same tokens.
            window.addEventListener('pageshow', function (event) {
                if (!event.persisted) return;
                forms.forEach(function (form) {
                    delete form.dataset.sent;
                    var button = form.querySelector('button[type="submit"]');
                    if (button) button.disabled = false;
                });
            });
        })();
    </script>)html";

// Lists the players in the order given and marks the one whose id equals selected. An empty
// selected equals no id, so nothing is marked and the picker shows its "Select player..." entry;
// the same happens when the chosen id is not among the players. With no players the result is
// empty and that entry stands alone.
std::string options(const std::vector<store::PlayerRatings>& players,
                    std::optional<std::int64_t> selected) {
  std::string out;
  for (const auto& p : players) {
    // Appends to the one string, so no separate string is built for each player. The leading space
    // in " selected" separates the attribute from the value before it.
    kOption.render_to(out, {
                               {"id", std::to_string(p.id)},
                               {"selected", Html{selected == p.id ? " selected" : ""}},
                               {"name", p.name},
                               {"singles", whole(p.singles_rating)},
                               {"doubles", whole(p.doubles_rating)},
                           });
  }
  return out;
}

}  // namespace

// Renders from the inside out: option lists, team boxes, content, page. Positions 0 to 3 of the
// players are team 1's first and second picker, then team 2's, and the caller has to fill the
// values in that order.
std::string render_match_form(const MatchForm& form) {
  const auto& v = form.values;
  // The list without a choice serves every picker that has none.
  const std::string plain = options(form.players, std::nullopt);
  // own holds the lists that carry a choice, and chosen points each picker either at its own list
  // or at the shared plain one. Both are fixed arrays local to this function, so the pointers stay
  // good until the page is rendered; strings in a growing vector could move and leave them
  // dangling.
  std::array<std::string, 4> own;
  std::array<const std::string*, 4> chosen{};
  // With players 7, none, 9, none, positions 0 and 2 get lists of their own while 1 and 3 share
  // plain, so three lists are rendered. A blank form renders just one, and four choices render
  // five, as plain is built in any case.
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (v.players[i]) own[i] = options(form.players, v.players[i]);
    chosen[i] = v.players[i] ? &own[i] : &plain;
  }
  // Any text other than exactly "doubles" starts with the second pickers hidden. This sets only
  // the first state; afterwards the toggle script adds or removes the hidden class when a radio
  // changes.
  bool doubles = v.match_type == "doubles";
  // first is the position of the team's first picker, 0 for team 1 and 2 for team 2; the second
  // picker follows at first + 1. The team text also forms the ids and field names, so "2" yields
  // team2_player1 and team2_player2, which the scripts look up. Only the first picker is marked
  // required, because requiring the second would block a singles form on a field the user cannot
  // see.
  auto team_box = [&](const char* team, std::size_t first) {
    return Html{kTeamBox.render({
        {"team", team},
        {"options1", HtmlRef{*chosen[first]}},
        {"options2", HtmlRef{*chosen[first + 1]}},
        {"hidden", Html{doubles ? "" : " hidden"}},
    })};
  };
  std::string style(kStyle);
  // The caller's style comes last, so at equal specificity its rules win over the form's own.
  style += form.extra_style;
  // The fields are drawn whether or not the controls are shown; only the submit slot changes. The
  // scripts are passed as after_container, apart from the content, to follow the form they query.
  return render_page({
      .title = form.title,
      .container_style = "max-width: 600px;",
      .extra_style = style,
      .content = Html{kContent.render({
          {"heading", form.heading},
          {"nav", nav_bar(form.login)},
          {"before_form", form.before_form},
          {"action", form.action},
          {"singles_checked", Html{v.match_type == "singles" ? " checked" : ""}},
          {"doubles_checked", Html{doubles ? " checked" : ""}},
          {"team1", team_box("1", 0)},
          {"team2", team_box("2", 2)},
          {"score1", std::to_string(v.team1_score)},
          {"score2", std::to_string(v.team2_score)},
          {"submit", shows_controls(form.login)
                         ? Html{kSubmit.render({{"button", form.button}})}
                         : log_in_to_record(form.login, "btn btn-success", kWideLogIn)},
          {"after_form", form.after_form},
      })},
      .after_container = Html{kToggleScript},
  });
}

}  // namespace app
