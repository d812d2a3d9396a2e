/*
 * Builds the HTML list of matches one page at a time, with a player filter and paging links, and
 * carries out the undo of a match. One store read supplies the matches, their participants, the
 * later matches an undo would touch, the filter's players and the page bounds; the matches become
 * table rows, and rows and paging then go into the page shell. Helpers return either plain text or
 * finished markup, and the caller wraps markup in Html, so changing what a helper returns means
 * changing its use too. Undo leaves the rating work to the store and redirects to the list.
 */
#include "main/pages/history.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "main/db_answer.h"
#include "main/format.h"
#include "main/html.h"
#include "main/notice.h"
#include "main/shell.h"
#include "store/matches.h"
#include "store/rules.h"

namespace app {

namespace {

constexpr const char* kWinBadge = "<span class='badge badge-win'>W</span>";
constexpr const char* kLossBadge = "<span class='badge badge-loss'>L</span>";

// On a phone each match becomes a card, its undo button beside it: six
// columns do not fit there side by side.
constexpr const char* kStyle = R"css(
        @media (max-width: 600px) {
            table, tbody, tr, td { display: block; }
            table::after { content: none; }
            thead { display: none; }
            tr { display: grid; grid-template-columns: 1fr auto auto; grid-template-areas: "type score undo" "team1 team1 undo" "team2 team2 undo" "date date undo"; gap: 6px 12px; align-items: center; padding: 12px 0; border-bottom: 1px solid #eee; }
            td { padding: 0; border: none; }
            td:nth-child(1) { grid-area: type; }
            td:nth-child(2) { grid-area: team1; }
            td:nth-child(3) { grid-area: score; }
            td:nth-child(4) { grid-area: team2; }
            td:nth-child(5) { grid-area: date; color: #666; }
            td:nth-child(6) { grid-area: undo; position: static; box-shadow: none; }
        }
)css";

// The order of these columns is also fixed in kStyle, whose nth-child rules place cells 1 to 6 on
// the phone card by position. Adding or moving a column means changing kRow and those rules as
// well.
const Template kContent(R"html(
        <h1>📜 Match History</h1>{{nav}}
        <table tabindex="0" aria-label="Match history">
            <thead>
                <tr><th>Type</th><th>Team 1</th><th>Score</th><th>Team 2</th><th>Date</th><th>Undo</th></tr>
            </thead>
            <tbody>{{rows}}
            </tbody>
        </table>{{paging}})html");

// Under the table, so that the page above it stays as it always was.
const Template kPaging(R"html(
        <div class="history-paging" style="display: flex; flex-wrap: wrap; gap: 10px; align-items: center; justify-content: space-between;">
            <div style="display: flex; gap: 10px;">{{newer}}{{older}}</div>
            <form method="GET" action="/matches" style="display: flex; flex-wrap: wrap; gap: 8px; align-items: center; margin: 0;">
                <label for="history-player">Player</label>
                <select name="player" id="history-player" style="max-width: 220px; padding: 8px;">
                    <option value="">All players</option>{{options}}
                </select>
                <button type="submit" class="btn btn-sm">Show</button>
            </form>
        </div>
        <a href="/sessions" class="back-link">📧 Sessions</a>)html");
const Template kPageLink(R"html(<a href="{{href}}" class="btn btn-sm">{{label}}</a>)html");
// The selected slot touches the closing quote of value, so its text has to bring its own leading
// space.
const Template kPlayerOption(R"html(<option value="{{id}}"{{selected}}>{{name}}</option>)html");

// The first parameter present takes the "?", a second one "&": before 120 and player 7 give
// "/matches?before=120&player=7", player 7 alone "/matches?player=7", and neither gives plain
// "/matches".
std::string history_link(std::optional<std::int64_t> before, std::optional<std::int64_t> player) {
  std::string href = "/matches";
  if (before) href += "?before=" + std::to_string(*before);
  if (player) href += (before ? "&player=" : "?player=") + std::to_string(*player);
  return href;
}

// Both links carry query.player along, so paging stays within the chosen player's matches. The
// filter form sends no before value, so choosing another player starts again at the newest page.
std::string paging(const store::HistoryPage& page, const HistoryQuery& query) {
  std::string newer, older, options;
  // The flag decides, not page.newer: a link without a before value is still a good one, as it
  // leads to the newest page.
  if (page.has_newer) {
    newer =
        kPageLink.render({{"href", history_link(page.newer, query.player)}, {"label", "Newer"}});
  }
  if (page.older) {
    older =
        kPageLink.render({{"href", history_link(page.older, query.player)}, {"label", "Older"}});
  }
  for (const auto& p : page.players) {
    // An empty optional equals no id, so without a filter no option is marked and the browser
    // shows the first one, "All players".
    kPlayerOption.render_to(options, {{"id", std::to_string(p.id)},
                                      {"selected", Html{query.player == p.id ? " selected" : ""}},
                                      {"name", p.name}});
  }
  return kPaging.render(
      {{"newer", Html{newer}}, {"older", Html{older}}, {"options", Html{options}}});
}

const Template kRow(R"html(
                <tr>
                    <td>{{icon}} {{type}}</td>
                    <td>{{team1}}</td>
                    <td style="text-align:center; font-weight:bold;">{{score1}} - {{score2}}</td>
                    <td>{{team2}}</td>
                    <td>{{date}}</td>
                    <td>{{controls}}</td>
                </tr>)html");
// The confirm script goes in as Html inside a double-quoted attribute, so the scripts below must
// keep to single quotes; a double quote would end the attribute early.
const Template kRowControls(
    R"html(<a href="/matches/{{id}}/edit" class="btn btn-sm" aria-label="Edit match {{id}}: {{players}}">Edit</a> <form method="POST" action="/matches/{{id}}/delete" style="display:inline;" onsubmit="{{confirm}}"{{title}}><button type="submit" class="btn btn-danger btn-sm" aria-label="Undo match {{id}}: {{players}}">🗑️</button></form>)html");

// The return matters: onsubmit has to yield false for a declined dialog to stop the form from
// being sent.
constexpr const char* kUndoConfirm = "return confirm('Delete this match and revert ratings?')";
// For a match that is not the newest of each of its players: the undo
// would also discard what their later matches did. The form's title says
// so (names stay text, out of the script), the confirmation repeats it, and
// declining offers the removal that keeps them, on the match's edit page.
constexpr const char* kOlderUndoConfirm =
    "if (confirm('Delete this match and revert ratings? ' + this.title)) return true; if "
    "(confirm('Remove this match instead, keeping the effect of the later matches? (Remove this "
    "match is on its edit page.)')) location.href = this.action.replace(/delete$/, 'edit'); return "
    "false;";
// Starts with a space because kRowControls puts it straight after the closing quote of onsubmit.
const Template kOlderUndoAttributes(R"html( title="{{warning}}")html");

// "This also discards the effect of 15 later matches of Ann and 1 of Bob."
std::string undo_warning(std::span<const store::LaterMatches> later) {
  // Needs at least one entry, or the sentence would end in "effect of ."; undo_title returns
  // before calling it with none.
  std::string text = "This also discards the effect of ";
  for (std::size_t i = 0; i < later.size(); ++i) {
    // The last entry is joined with " and ", those between with a comma: counts 15, 2 and 1 give
    // "15 later matches of Ann, 2 of Bob and 1 of Cy."
    if (i > 0) text += i + 1 == later.size() ? " and " : ", ";
    const auto n = later[i].count;
    text += std::to_string(n);
    // The noun appears once, after the first count, and its singular or plural follows that count
    // alone.
    if (i == 0) text += n == 1 ? " later match" : " later matches";
    text += " of " + later[i].name;
  }
  text += ".";
  return text;
}

// The undo form's onsubmit, and its title for an older match.
std::string undo_confirm(std::span<const store::LaterMatches> later) {
  // Must test the same condition as undo_title: the longer script reads this.title, which is set
  // only when there are later matches.
  if (later.empty()) return kUndoConfirm;
  return kOlderUndoConfirm;
}
std::string undo_title(std::span<const store::LaterMatches> later) {
  if (later.empty()) return "";
  return kOlderUndoAttributes.render({{"warning", undo_warning(later)}});
}

const Template kTeamCell(
    R"html({{badge}} {{names}} <span class='{{class}}'>({{change}})</span>)html");

// The names of one side joined with " & ", not escaped.
std::string side_names(std::span<const store::ListedParticipant> participants, std::int32_t team) {
  std::string names;
  bool first = true;  // a name may be empty
  for (const auto& p : participants) {
    if (p.team != team) continue;
    if (!first) names += " & ";
    first = false;
    names += p.name;
  }
  return names;
}

// "{badge} {names} (change)" for the participants of one side, in row order.
std::string team_cell(std::span<const store::ListedParticipant> participants, std::int32_t team,
                      bool won) {
  std::string names;
  std::optional<double> change;
  for (const auto& p : participants) {
    if (p.team != team) continue;
    // Besides holding the value, change tells whether a player of this side has been seen, so the
    // separator comes before the second name onwards even when the first name is empty.
    if (change) {
      names += " & ";
    } else {
      change = p.rating_change;  // every player of a side moved by the same amount
    }
    // Escaped here because the joined names are handed to the template as Html below.
    append_escaped_html(names, p.name);
  }
  // A side without participants shows a change of 0, and 0 takes the "rating-up" class.
  double shown = change.value_or(0.0);
  return kTeamCell.render({
      {"badge", Html{won ? kWinBadge : kLossBadge}},
      {"names", Html{names}},
      {"class", shown >= 0 ? "rating-up" : "rating-down"},
      {"change", signed_cut(shown)},
  });
}

}  // namespace

http::Response match_history_handler(const common::RequestContext& ctx, const AppState& state,
                                     const LoginState& login) {
  return match_history_page(ctx, state, HistoryQuery{}, login);
}

http::Response match_history_page(const common::RequestContext& ctx, const AppState& state,
                                  const HistoryQuery& query, const LoginState& login) {
  // Read together; the page is built after the connection is back in the pool.
  const auto read = store::history_page(ctx, *state.pool, {query.before, query.player});
  const auto& history = read.value.history;
  const auto& later = read.value.later;
  std::string rows;
  for (const auto& m : history.matches) {
    auto own = history.participants_of(m.id);
    // Two binary searches cut out the entries of this match, which needs later to be sorted by
    // ascending match_id. With ids 4, 4, 9, match 4 gets the first two; match 5 gets an empty
    // range, starting and ending at the 9, and so the plain confirmation.
    auto first = std::partition_point(later.begin(), later.end(),
                                      [&](const auto& l) { return l.match_id < m.id; });
    auto last =
        std::partition_point(first, later.end(), [&](const auto& l) { return l.match_id == m.id; });
    // A view into read.value, not a copy, so read has to outlive the loop.
    const std::span<const store::LaterMatches> own_later(first, last);
    // Team 2's cell gets the negation, so a row shows one W and one L.
    bool team1_won = store::team_won(1, m.team1_score, m.team2_score);
    const auto id = std::to_string(m.id);
    // Visitors without controls get the log-in link in the same cell. Both branches have to be
    // strings of markup, hence .text here and the Html wrapper where the row is rendered.
    const auto controls = shows_controls(login)
                              ? kRowControls.render({
                                    {"id", id},
                                    // Both row buttons say which match they act on.
                                    {"players", side_names(own, 1) + " vs " + side_names(own, 2)},
                                    {"confirm", Html{undo_confirm(own_later)}},
                                    {"title", Html{undo_title(own_later)}},
                                })
                              : log_in_to_record(login, "btn btn-sm").text;
    kRow.render_to(rows, {
                             {"icon", m.match_type == "doubles" ? "👥" : "🎾"},
                             {"type", m.match_type},
                             {"team1", Html{team_cell(own, 1, team1_won)}},
                             {"score1", std::to_string(m.team1_score)},
                             {"score2", std::to_string(m.team2_score)},
                             {"team2", Html{team_cell(own, 2, !team1_won)}},
                             {"date", first16(m.timestamp)},
                             {"controls", Html{controls}},
                         });
  }
  auto res = http::html(render_page({
      .title = "Match History - Rallyboard",
      .extra_style = kStyle,
      .content = Html{kContent.render({{"nav", nav_bar(login)},
                                       {"rows", Html{rows}},
                                       {"paging", Html{paging(read.value, query)}}})},
  }));
  // A page built from an incomplete read is still sent, but it is not marked cacheable, so that a
  // partial list is not kept and served again.
  res.cacheable = read.complete();
  return res;
}

http::Response delete_match(const common::RequestContext& ctx, const AppState& state,
                            std::int64_t id) {
  // On failure the database error is the whole answer: no redirect and no notice that would claim
  // the match was undone.
  if (auto undone = store::undo_match(ctx, *state.pool, id); !undone) {
    return database_failure(undone.error());
  }
  // See Other makes the browser fetch the list with GET, so reloading the page afterwards does not
  // post the undo again.
  auto res = http::see_other("/matches");
  carry_notice(res, notice_of("Undone: match #" + std::to_string(id) +
                              "; its players' ratings are back to what they were before it."));
  return res;
}

}  // namespace app
