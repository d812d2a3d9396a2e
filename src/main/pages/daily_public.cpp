/*
 * Answers the public page of one day as a complete HTML document with its own styles, and links to
 * the days before and after. The handler reads the report, turns matches and journeys into rows
 * and chart data, fills the page template, and then puts the synergy grid into the finished body.
 * It takes no login state, so the page doesn't vary with who is asking. As nothing is checked for
 * failure on the way, a partial read still gives a page, but one that isn't marked cacheable.
 */
#include <string>

#include "main/dates.h"
#include "main/html.h"
#include "main/pages/daily.h"
#include "main/pages/places.h"

namespace app {

namespace {

// A page of its own, without the shared shell or any organiser link. The
// rules after the media queries keep long names and a club's synergy grid
// from widening the page (as the shell's rules do on the other pages);
// above phone width the match type keeps its word, so that a small club's
// table is laid out as without them.
const Template kPage(R"html(<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>Pickleball Daily Summary - {{date}}</title>
    <style>
        body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Arial, sans-serif; background: linear-gradient(135deg, #003594 0%, #001a4d 100%); padding: 20px; margin: 0; min-height: 100vh; }
        .container { max-width: 900px; margin: 0 auto; background: white; padding: 30px; border-radius: 12px; box-shadow: 0 20px 60px rgba(0,0,0,0.3); }
        h1 { color: #003594; text-align: center; }
        h2 { color: #003594; border-bottom: 3px solid #FFB81C; padding-bottom: 10px; margin-top: 30px; }
        table { width: 100%; border-collapse: collapse; margin: 15px 0; }
        th, td { padding: 10px; text-align: left; border-bottom: 1px solid #eee; }
        th { background: #003594; color: white; }
        tr:hover { background: #f9f9f9; }
        .stats-grid { display: grid; grid-template-columns: repeat(auto-fit, minmax(120px, 1fr)); gap: 15px; margin: 20px 0; }
        .stat-card { background: #f0f5ff; padding: 20px; border-radius: 8px; text-align: center; }
        .stat-value { font-size: 28px; font-weight: bold; color: #003594; }
        .stat-label { font-size: 12px; color: #666; margin-top: 5px; }
        .leaderboards { display: grid; grid-template-columns: 1fr 1fr; gap: 20px; margin-top: 15px; }
        .leaderboard { background: #f9f9f9; padding: 15px; border-radius: 8px; }
        .leaderboard h3 { margin: 0 0 10px 0; color: #003594; font-size: 14px; }
        .date-nav { text-align: center; margin-bottom: 20px; }
        .date-nav a { display: inline-block; padding: 8px 16px; margin: 0 5px; background: #003594; color: white; text-decoration: none; border-radius: 6px; font-size: 14px; }
        .date-nav a:hover { background: #FFB81C; color: #003594; }
        .date-nav span { font-size: 18px; font-weight: bold; color: #003594; margin: 0 15px; }
        .footer { text-align: center; margin-top: 30px; color: #666; font-size: 12px; }
        .visually-hidden { position: absolute !important; width: 1px !important; height: 1px !important; padding: 0 !important; margin: -1px !important; overflow: hidden !important; clip: rect(0 0 0 0) !important; clip-path: inset(50%) !important; white-space: nowrap !important; border: 0 !important; }
        @media (max-width: 600px) { .leaderboards { grid-template-columns: 1fr; } }
        @media (max-width: 600px) {
            body { padding: 8px; }
            .container { padding: 16px; overflow-wrap: break-word; }
            table { display: block; overflow-x: auto; container-type: inline-size; }
            table::after { content: ""; display: table-caption; caption-side: bottom; width: 100cqw; }
            th { white-space: nowrap; }
            .stat-label, .footer, .leaderboard h3 { font-size: 14px; }
            .container [style*="font-size:12px"], .container [style*="font-size:13px"] { font-size: 14px !important; }
            .container [style*="grid-template-columns"] > * { min-width: 0; }
            .container [style*="grid-template-columns"] > [role="row"] > * { min-width: 0; }
            .date-nav a { padding: 12px 16px; line-height: 20px; min-width: 44px; box-sizing: border-box; }
            th, td { padding: 10px 6px; }
        }
        td, .stat-card, .leaderboard, h1, h2, .date-nav span { overflow-wrap: anywhere; }
        @media (min-width: 601px) { td strong { overflow-wrap: normal; } }
        .container [style*="grid-template-columns"] > * { min-width: 0; overflow-wrap: anywhere; }
{{synergy_style}}    </style>
    <link rel="stylesheet" href="/contrast.css">
    <script src="{{cdn}}/npm/chart.js"></script>
</head>
<body>
    <main><div class="container">
        <h1>🏓 Pickleball Daily Summary</h1>
        <div class="date-nav">
            <a href="/daily/public?date={{previous}}">&larr; Prev</a>
            <span>{{date}}</span>
            <a href="/daily/public?date={{next}}">Next &rarr;</a>
        </div>{{no_matches}}
        <div class="stats-grid">
            <div class="stat-card"><div class="stat-value">{{match_count}}</div><div class="stat-label">Matches</div></div>
            <div class="stat-card"><div class="stat-value">{{player_count}}</div><div class="stat-label">Players</div></div>
        </div>
        <h2>🎾 Match Results</h2>
        <table tabindex="0" aria-label="Match results">
            <thead><tr><th>Time</th><th>Type</th><th>Team 1</th><th>Score</th><th>Team 2</th></tr></thead>
            <tbody>{{match_rows}}</tbody>
        </table>
        <h2>📈 Player Performance</h2>
        <table tabindex="0" aria-label="Player performance">
            <thead><tr><th>Player</th><th>Singles Δ</th><th>Doubles Δ</th><th>Total</th></tr></thead>
            <tbody>{{performance_rows}}</tbody>
        </table>
        <h2>📈 ELO Journey</h2>
        <div style="background:#fafafa;padding:15px;border-radius:8px;margin-bottom:15px;"><canvas id="singlesChart" height="150" role="img" aria-label="Singles rating chart: one line per player through the day's matches"></canvas></div>{{singles_text}}
        <div style="background:#fafafa;padding:15px;border-radius:8px;margin-bottom:20px;"><canvas id="doublesChart" height="150" role="img" aria-label="Doubles rating chart: one line per player through the day's matches"></canvas></div>{{doubles_text}}{{charts}}
        <h2>📊 Current Leaderboard</h2>
        <div class="leaderboards">
            <div class="leaderboard"><h3>🎾 Singles</h3>{{top_singles}}</div>
            <div class="leaderboard"><h3>👥 Doubles</h3>{{top_doubles}}</div>
        </div>
        <h2>🤝 Partner Synergy</h2>
        <p style="color:#666;font-size:13px;margin-bottom:10px;">Win rate when partnered together (all-time doubles)</p>
        {{synergy}}
        <div class="footer">Rallyboard Tracker · Glicko-2 Rating System · Hail to Brexley! 🐆</div>
    </div></main>
</body>
</html>
)html");

// Begins with a line break because its placeholder directly follows a closing tag in the template.
// It is added to the page and replaces nothing: the headings, tables and counts below it are
// rendered on an empty day too.
constexpr const char* kNoMatches =
    "\n        <p style='text-align:center;color:#666;margin:40px 0;'>No matches recorded for this "
    "date.</p>";

}  // namespace

// Shares its helpers for match rows, charts, places and the synergy grid with the organiser's
// page, so a change to one of those shows on both. Unlike that page it names no recipients and
// shows no addresses or send form.
http::Response daily_public_handler(const common::RequestContext& ctx, const AppState& state,
                                    const DailyQuery& query) {
  // Kept as text all the way: it selects the day to read and is printed in the title and between
  // the two links. If it is no date, it is still printed as it came, while the links lead to the
  // days around today.
  const auto date = report_date(query);
  // The value is used whether or not the read was complete, so a database fault leaves sections
  // empty where the organiser's mail handlers would answer with an error. Completeness is looked
  // at once, at the end.
  const auto read = store::read_daily_report(ctx, *state.pool, date);
  // Refers into `read`, which therefore has to outlive the rendering.
  const auto& report = read.value;

  // This one list decides the match count, the table rows and whether the no-matches line appears,
  // so the three can't contradict each other.
  const auto entries = day_match_entries(report.matches, report.seats);
  // Both charts draw on the same palette as the organiser's page. The data made here goes to the
  // chart script, while the text versions are written from the journey rows themselves.
  const auto singles = build_chart_data_public(report.singles_journey, kPagePalette);
  const auto doubles = build_chart_data_public(report.doubles_journey, kPagePalette);
  // A text that is no date steps from today instead.
  const auto around = neighbours(parse_ymd(date).value_or(today_local()));

  // Plain values are escaped by the template, and those wrapped in Html or HtmlRef are inserted as
  // markup, so a fragment has to be escaped before it is wrapped. The two neighbouring dates are
  // percent-encoded as well, because they stand in a link's query. The player count is the number
  // of performance rows, with or without a mail address. The chart library's tag in the head has
  // neither async nor defer, so it has run before the chart script in the body starts.
  auto res = http::html(kPage.render({
      {"date", date},
      {"cdn", state.settings->chart_library_cdn},
      {"previous", percent_encode(around.previous)},
      {"next", percent_encode(around.next)},
      {"no_matches", Html{entries.empty() ? kNoMatches : ""}},
      {"match_count", std::to_string(entries.size())},
      {"player_count", std::to_string(report.performance.size())},
      {"match_rows", Html{page_match_rows(entries)}},
      {"performance_rows", Html{performance_rows(report.performance)}},
      {"singles_text", Html{journey_text(report.singles_journey, "Singles")}},
      {"doubles_text", Html{journey_text(report.doubles_journey, "Doubles")}},
      {"charts", Html{journey_charts_script(singles, doubles, true)}},
      {"top_singles", Html{place_lines(report.top_singles, kPagePlaceLine)}},
      {"top_doubles", Html{place_lines(report.top_doubles, kPagePlaceLine)}},
      {"synergy", HtmlRef{kSynergyGridMark}},
      {"synergy_style", HtmlRef{kSynergyBoxStyle}},
  }));
  // Must come after the rendering, because what is searched is the finished page: the template
  // holds a mark where the grid belongs, and this swaps in the grid built from the all-time
  // doubles figures. Whoever edits the template has to keep the `synergy` placeholder, or the grid
  // has nowhere to go.
  res.body = with_synergy_grid(res.body, synergy_from(report.synergy));
  // Set from the read, not from the content: a day without matches that was read in full may be
  // cached, while a page with sections left empty by a failed read may not. Otherwise the gaps
  // would outlast the fault that caused them.
  res.cacheable = read.complete();
  return res;
}

}  // namespace app
