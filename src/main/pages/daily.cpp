/*
 * Builds the organiser's page for one day: it reads the day's report, turns it into HTML
 * fragments, picks one of four endings for the page and renders the whole through the shared
 * shell. The fixed text stands in constant templates, whose double-brace names the handler fills.
 * One list of match entries feeds both match tables and the match count, and one loop over the
 * performance rows makes the table, the recipient chips and the recipient count, so these agree
 * with each other. The synergy grid goes in last, into the finished body, and whether the response
 * may be cached follows from how complete the read was.
 */
#include "main/pages/daily.h"

#include <string>
#include <vector>

#include "mail/message.h"
#include "main/html.h"
#include "main/pages/places.h"
#include "main/shell.h"

namespace app {

namespace {

// `match_rows` and `date` are used more than once: the same rows fill the day's table and the
// e-mail preview, so a change to the row's columns must suit both headers. The id `datePicker` is
// looked up by kDatePickerScript. `charts` stands after both canvases, so a script there that runs
// while the page is parsed finds them.
const Template kContent(R"html(
        <h1>🏓 Daily Summary</h1>{{nav}}
        <div style="text-align: center; margin-bottom: 20px;">
            <form method="GET" action="/daily" style="margin: 0;"><label for="datePicker" class="visually-hidden">Date of the summary</label><input type="date" id="datePicker" name="date" value="{{date}}" required min="1000-01-01" style="padding: 10px; font-size: 16px; border-radius: 6px; border: 2px solid #003594;"><button type="submit" class="btn visually-hidden-focusable" style="margin-left: 10px;">Show</button></form>
        </div>
        <div class="stats-grid">
            <div class="stat-card"><div class="stat-value">{{match_count}}</div><div class="stat-label">Matches</div></div>
            <div class="stat-card"><div class="stat-value">{{recipient_count}}</div><div class="stat-label">Recipients</div></div>
        </div>
        <h2>🎾 Today's Matches</h2>
        <table tabindex="0" aria-label="Today's matches">
            <thead><tr><th>Time</th><th>Type</th><th>Team 1</th><th>Score</th><th>Team 2</th></tr></thead>
            <tbody>{{match_rows}}</tbody>
        </table>
        <h2>📈 Player Performance</h2>
        <table tabindex="0" aria-label="Player performance">
            <thead><tr><th>Player</th><th>Email</th><th>Singles Δ</th><th>Doubles Δ</th><th>Total</th></tr></thead>
            <tbody>{{performance_rows}}</tbody>
        </table>
        <h2>📈 ELO Journey</h2>
        <div style="background:#fafafa;padding:15px;border-radius:8px;margin-bottom:15px;"><canvas id="singlesChart" height="150" role="img" aria-label="Singles rating chart: one line per player through the day's matches"></canvas></div>{{singles_text}}
        <div style="background:#fafafa;padding:15px;border-radius:8px;margin-bottom:20px;"><canvas id="doublesChart" height="150" role="img" aria-label="Doubles rating chart: one line per player through the day's matches"></canvas></div>{{doubles_text}}{{charts}}
        <h2>🤝 Partner Synergy (All-Time Doubles)</h2>
        <p style="color:#666;font-size:14px;margin-bottom:10px;">Win rate when partnered together. Green = good chemistry, Red = rough times.</p>
        {{synergy}}
        <h2>📬 Recipients</h2>
        <div style="margin-bottom: 20px;">{{chips}}</div>
        <h2>📄 Email Preview</h2>
        <div style="border: 2px solid #003594; border-radius: 8px; padding: 20px; background: #fafafa;">
            <h3 style="color: #003594;">🏓 Pickleball Daily Summary - {{date}}</h3>
            <h4 style="border-bottom: 2px solid #FFB81C; padding-bottom: 5px;">🎾 Match Results</h4>
            <table style="width:100%;" tabindex="0" aria-label="Match results"><thead class="visually-hidden"><tr><th>Time</th><th>Type</th><th>Team 1</th><th>Score</th><th>Team 2</th></tr></thead>{{match_rows}}</table>
            <div style="display: grid; grid-template-columns: 1fr 1fr; gap: 20px; margin-top: 20px;">
                <div><h4 style="border-bottom: 2px solid #FFB81C; padding-bottom: 5px;">📊 Top Singles</h4>{{top_singles}}</div>
                <div><h4 style="border-bottom: 2px solid #FFB81C; padding-bottom: 5px;">📊 Top Doubles</h4>{{top_doubles}}</div>
            </div>
        </div>
        {{action}})html");

// The synergy grid's box (daily_view.h), and on a phone the cells'
// padding narrower, so that the five columns of the match table, Score and
// Team 2 too, fit without scrolling.
const std::string& daily_style() {
  // Built on the first call and kept, so the returned reference stays valid between requests; C++
  // makes this first construction thread-safe.
  static const std::string kStyle =
      "\n" + std::string(kSynergyBoxStyle) +
      "        @media (max-width: 600px) { th, td { padding: 12px 6px; } }\n";
  return kStyle;
}

// Five cells, in the order of the Player Performance header. The mark cell shows just a tick or a
// cross; the address itself appears in the chip.
const Template kPerformanceRow(
    "<tr><td>{{name}}</td><td>{{mark}}</td><td style='text-align:center;'>{{singles}}</td>"
    "<td style='text-align:center;'>{{doubles}}</td><td style='text-align:center;'>{{total}}</td>"
    "</tr>");
// The angle brackets around the address are written as entities because this text is itself HTML;
// bare ones would make the browser read the address as a tag.
const Template kChip(
    "<span style='display:inline-block;background:#f0f5ff;padding:4px 10px;border-radius:12px;"
    "margin:3px;'>{{name}} &lt;{{email}}&gt;</span>");

// Keys change a date input one part at a time, and each step is a valid
// date (a half-typed year 0002 too): a day chosen by keyboard loads on
// Enter or Show, where the form's checks (required, min) refuse a part-typed
// one; a day picked from the calendar loads at once. (A max would narrow
// the year and so the picker.)
constexpr const char* kDatePickerScript = R"html(
    <script>
        (function () {
            var picker = document.getElementById('datePicker');
            var typing = false;
            picker.addEventListener('keydown', function (e) { if (e.key !== 'Enter') typing = true; });
            picker.addEventListener('pointerdown', function () { typing = false; });
            picker.addEventListener('change', function () {
                if (!typing && picker.checkValidity()) picker.form.requestSubmit();
            });
        })();
    </script>)html";

constexpr const char* kNoMatches =
    "<p style='text-align:center;color:#666;margin-top:20px;'>No matches recorded for this "
    "date.</p>";
// For a day that has matches but no player who can be mailed.
constexpr const char* kNoRecipients =
    "<p style='text-align:center;color:#dc3545;margin-top:20px;'>⚠️ No players with email "
    "addresses played today.</p>";
const Template kLogInToSend(
    R"html(<p style="text-align: center; margin-top: 30px;">{{link}}</p>)html");
// The date travels in the action's query string, which a browser keeps for a POST; with GET it
// would be replaced by the form's fields. `count` lands inside a JavaScript string within an
// attribute, which works without further quoting because it is digits only.
const Template kSendForm(
    R"html(<form method="POST" action="/daily/send?date={{date}}" style="text-align: center; margin-top: 30px;" onsubmit="return confirm('Send daily summary to {{count}} player(s)?')"><button type="submit" class="btn btn-success" style="font-size: 18px; padding: 15px 40px;">📧 Send Daily Summary</button></form>)html");

}  // namespace

// There is no error branch: whatever the read brought back is shown, and an incomplete read only
// changes whether the response is cacheable.
http::Response daily_summary_handler(const common::RequestContext& ctx, const AppState& state,
                                     const DailyQuery& query, const LoginState& login) {
  const auto date = report_date(query);
  // Read through one lease; the page is built after it is returned.
  const auto read = store::read_daily_report(ctx, *state.pool, date);
  // A reference into `read`, not a copy, so `read` has to live as long as the page is being built.
  const auto& report = read.value;

  // Rendered once and placed twice. The size of `entries`, not of the raw match rows, is the count
  // shown on the page, so the number matches the rows below it.
  const auto entries = day_match_entries(report.matches, report.seats);
  const auto match_rows = page_match_rows(entries);

  std::string performance_rows;
  std::string chips;
  std::size_t recipients = 0;
  for (const auto& p : report.performance) {
    // Marked and counted as the sender will take them, not by a stored address alone.
    const bool mailable = mail::can_mail(p.name, p.email);
    // Values wrapped in Html are markup already; the name is passed plain so that the template
    // escapes it. The total is the sum of both changes: 12 in singles and -5 in doubles give 7.
    kPerformanceRow.render_to(performance_rows,
                              {{"name", p.name},
                               {"mark", mailable ? "✅" : "❌"},
                               {"singles", Html{change_cell(p.singles_change)}},
                               {"doubles", Html{change_cell(p.doubles_change)}},
                               {"total", Html{total_cell(p.singles_change + p.doubles_change)}}});
    // The chip and the count move together, so the number in the send button's question equals the
    // number of chips listed. A player who can't be mailed still has a performance row, with a
    // cross.
    if (mailable) {
      kChip.render_to(chips, {{"name", p.name}, {"email", p.email}});
      ++recipients;
    }
  }

  // The same journey rows feed the chart data here and the text versions further down, so the
  // drawn and the written form describe the same matches.
  const auto singles = build_chart_data_public(report.singles_journey, kPagePalette);
  const auto doubles = build_chart_data_public(report.doubles_journey, kPagePalette);

  std::string action;
  // The order of the tests matters. A day without matches can have no recipients either, and
  // testing recipients first would then blame missing addresses. With 6 matches and 0 recipients
  // the warning shows; with 6 and 4, the send form or the login link, depending on the login
  // state.
  if (entries.empty()) {
    action = kNoMatches;
  } else if (recipients == 0) {
    action = kNoRecipients;
  } else {
    // The form's query value is percent-encoded, then the whole attribute escaped.
    action = shows_controls(login)
                 ? kSendForm.render(
                       {{"date", percent_encode(date)}, {"count", std::to_string(recipients)}})
                 : kLogInToSend.render({{"link", log_in_to_record(login, "btn btn-success")}});
  }

  // Designated initialisers must follow the order in which the members are declared. The picker's
  // script goes in after the container, when the date input it looks up exists.
  auto res = http::html(render_page({
      .title = "Daily Summary - Rallyboard",
      .extra_style = daily_style(),
      .chart_library_cdn = state.settings->chart_library_cdn,
      .content = Html{kContent.render({
          {"nav", nav_bar(login)},
          {"date", date},
          {"match_count", std::to_string(entries.size())},
          {"recipient_count", std::to_string(recipients)},
          {"match_rows", Html{match_rows}},
          {"performance_rows", Html{performance_rows}},
          {"singles_text", Html{journey_text(report.singles_journey, "Singles")}},
          {"doubles_text", Html{journey_text(report.doubles_journey, "Doubles")}},
          {"charts", Html{journey_charts_script(singles, doubles, false)}},
          {"synergy", HtmlRef{kSynergyGridMark}},
          {"chips", Html{chips}},
          {"top_singles", Html{place_lines(report.top_singles, kPagePlaceLine)}},
          {"top_doubles", Html{place_lines(report.top_doubles, kPagePlaceLine)}},
          {"action", Html{action}},
      })},
      .after_container = Html{kDatePickerScript},
  }));
  // The template received only a mark where the grid belongs; the grid is put in its place here,
  // once the shell has rendered the page. Without this step the page would go out with the bare
  // mark.
  res.body = with_synergy_grid(res.body, synergy_from(report.synergy));
  // A page built from a partial read must not be kept, or later visitors would go on seeing the
  // gaps after the database has recovered.
  res.cacheable = read.complete();
  return res;
}

}  // namespace app
