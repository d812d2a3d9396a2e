/*
 * Builds a player's profile page. player_profile_handler loads everything in one store call and
 * settles failure and unknown ids; profile_page then turns the loaded profile into HTML without
 * touching the database. The small functions above them each render one part (badges, table rows,
 * chart, seasons) to a string, which profile_page wraps as Html so that the outer template inserts
 * it as markup. The rating history feeds both the drawn chart and its text version, so the two
 * must treat order and rounding alike.
 */
#include "main/pages/profile.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "main/db_answer.h"
#include "main/format.h"
#include "main/shell.h"
#include "store/profile.h"
#include "store/rules.h"

namespace app {

namespace {

// The two columns, head-to-head and partners, collapse into one below 768 pixels. The chart
// container needs its fixed height because the chart is told not to keep its aspect ratio and
// takes its height from this box.
constexpr const char* kExtraStyle = R"css(
        .profile-header { text-align: center; margin-bottom: 30px; }
        .rating-display { font-size: 48px; font-weight: bold; color: #003594; }
        .sections { display: grid; grid-template-columns: 1fr 1fr; gap: 30px; }
        @media (max-width: 768px) { .sections { grid-template-columns: 1fr; } }
        .chart-container { height: 100px; margin: 20px 0; }
)css";

const Template kEditLink(
    R"html(<a href="/players/{{id}}/edit" class="btn btn-sm" style="margin-top: 10px;">✏️ Edit Profile</a>)html");

// The slots for retired, the two marks, chart_text and seasons sit directly against their
// neighbours. Their values bring their own leading line break or space, so an empty value leaves
// no gap in the markup.
const Template kContent(R"html({{nav}}
        <div class="profile-header">
            <h1>👤 {{name}}</h1>{{retired}}
            <p style="color: #666;">{{email}}</p>
            {{edit}}
        </div>
        <div class="stats-grid">
            <div class="stat-card"><div class="stat-value">{{singles}}{{singles_mark}}</div><div class="stat-label">Singles Rating</div></div>
            <div class="stat-card"><div class="stat-value">{{doubles}}{{doubles_mark}}</div><div class="stat-label">Doubles Rating</div></div>
            <div class="stat-card"><div class="stat-value">{{matches}}</div><div class="stat-label">Matches</div></div>
            <div class="stat-card"><div class="stat-value">{{wins}}-{{losses}}</div><div class="stat-label">W-L ({{win_rate}}%)</div></div>
        </div>
        <h2>🏅 Achievements</h2>
        <div style="margin: 20px 0;">{{achievements}}</div>
        <div class="chart-container"><canvas id="ratingChart" role="img" aria-label="Rating chart: the rating after each of the latest matches"></canvas></div>{{chart_text}}
        <div class="sections">
            <div>
                <h2>📊 Head-to-Head</h2>
                <table tabindex="0" aria-label="Head-to-head">
                    <thead><tr><th>Opponent</th><th>W</th><th>L</th><th>%</th></tr></thead>
                    <tbody>{{head_to_head}}
                    </tbody>
                </table>
            </div>
            <div>
                <h2>🤝 Partner Synergy</h2>
                <p style="font-size: 12px; color: #666; margin-bottom: 10px;">How well you perform with each doubles partner</p>
                <table tabindex="0" aria-label="Partner synergy">
                    <thead><tr><th>Partner</th><th>W</th><th>L</th><th>Win%</th><th>Avg Δ</th></tr></thead>
                    <tbody>{{partners}}
                    </tbody>
                </table>
            </div>
        </div>
        <h2>📜 Recent Matches</h2>
        <table tabindex="0" aria-label="Recent matches">
            <thead><tr><th>Type</th><th>Score</th><th>Result</th><th>Δ</th><th>Date</th></tr></thead>
            <tbody>{{recent}}
            </tbody>
        </table>{{seasons}})html");

// Each only when it applies, so that a profile without retirement, marks
// or seasons stays as it was.
constexpr const char* kRetiredLine = R"html(
            <p class="retired" style="color: #721c24; font-weight: bold;">🏁 Retired</p>)html";
constexpr const char* kProvisionalMark =
    R"html( <span class="provisional" style="font-size: 12px; color: #999; font-weight: normal;">provisional</span>)html";
const Template kSeasonsTable(R"html(
        <h2>📅 Seasons</h2>
        <div style="overflow-x: auto;">
            <table>
                <thead><tr><th>Season</th><th>Format</th><th>Matches</th><th>W-L</th><th>Change</th><th>Rating</th></tr></thead>
                <tbody>{{rows}}
                </tbody>
            </table>
        </div>)html");
// The change and the rating are separate columns: the change is coloured by its class, the rating
// is what the player had at the season's end.
const Template kSeasonRow(R"html(
                    <tr><td><a href="/seasons/{{id}}">{{name}}</a></td><td>{{format}}</td><td>{{matches}}</td><td>{{wins}}-{{losses}}</td><td class="{{class}}">{{change}}</td><td>{{rating}}</td></tr>)html");
constexpr const char* kNoSeasonsRow = R"html(
                    <tr><td colspan="6" style="text-align: center; color: #999;">No season played yet</td></tr>)html";

const Template kAchievement(R"html(<span class="achievement">{{text}}</span>)html");

const Template kHeadToHeadRow(R"html(
                        <tr><td><a href="/players/{{id}}">{{name}}</a></td><td>{{wins}}</td><td>{{losses}}</td><td>{{rate}}%</td></tr>)html");

const Template kPartnerRow(R"html(
                        <tr><td><a href="/players/{{id}}">{{name}}</a></td><td>{{wins}}</td><td>{{losses}}</td><td>{{rate}}% {{mark}}</td><td class="{{class}}">{{avg}}</td></tr>)html");

// The colspan must equal the number of header columns in the partner table, five; a column added
// there has to be counted here too.
constexpr const char* kNoPartnersRow = R"html(
                        <tr><td colspan="5" style="text-align: center; color: #999;">No doubles matches yet</td></tr>)html";

const Template kRecentRow(R"html(
                <tr><td>{{type}}</td><td>{{score1}} - {{score2}}</td><td>{{badge}}</td><td class="{{class}}">{{change}}</td><td>{{date}}</td></tr>)html");

constexpr const char* kWinBadge = R"html(<span class="badge badge-win">W</span>)html";
constexpr const char* kLossBadge = R"html(<span class="badge badge-loss">L</span>)html";

// Placed raw inside the script: the data are numbers we formatted, and the
// labels went through json_for_script.
const Template kChartScript(R"html(
    <script>
        new Chart(document.getElementById('ratingChart').getContext('2d'), {
            type: 'line',
            data: {
                labels: {{labels}},
                datasets: [{
                    label: 'Rating',
                    data: {{data}},
                    borderColor: '#003594',
                    backgroundColor: 'rgba(102, 126, 234, 0.1)',
                    fill: true,
                    tension: 0.3
                }]
            },
            options: {
                responsive: true,
                maintainAspectRatio: false,
                plugins: { legend: { display: false } },
                scales: { x: { display: false }, y: { beginAtZero: false } }
            }
        });
    </script>)html");

// Percent cut toward zero, on integers: in floating point 29 / 100 * 100 is
// 28.999..., which would show 29 of 100 as 28%.
std::int32_t percent(std::int64_t part, std::int64_t whole_count) {
  // A player with no matches has no rate; returning 0 avoids a division by zero. Otherwise 2 wins
  // of 3 give 200 / 3 = 66, not 67.
  if (whole_count < 1) return 0;
  auto p = part * 100 / whole_count;
  // Clamping before the cast keeps an odd count from the database from wrapping into a misleading
  // 32-bit number.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      p, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Badges add up, they do not replace one another. With 12 matches, 8 wins, a win rate of 66 and a
// best rating of 1650, the player gets First Match, 10 Matches, First Win and 60% Win Rate, in
// that order.
std::string achievements(std::int64_t matches, std::int64_t wins, std::int32_t win_rate,
                         const store::ProfilePlayer& p) {
  // The better of the two ratings counts, so a strong doubles player earns the rating badges
  // whatever the singles rating is.
  const double best = std::max(p.singles_rating, p.doubles_rating);
  // The array order is the display order. The win rate badge also asks for 5 matches, since a
  // single win would already be 100%. It compares the cut percentage, so 59.9% counts as 59 and
  // misses it.
  const struct {
    bool earned;
    const char* text;
  } badges[] = {
      {matches >= 1, "🎾 First Match"},
      {matches >= 10, "🔟 10 Matches"},
      {matches >= 50, "🏆 50 Matches"},
      {wins >= 1, "✨ First Win"},
      {wins >= 10, "🔥 10 Wins"},
      {win_rate >= 60 && matches >= 5, "💪 60% Win Rate"},
      {best >= 1700.0, "⭐ Rising Star (1700+)"},
      {best >= 1900.0, "👑 Elite (1900+)"},
  };
  std::string out;
  for (const auto& b : badges) {
    if (b.earned) kAchievement.render_to(out, {{"text", b.text}});
  }
  return out;
}

// No opponents gives an empty table body; unlike the partner table, this one has no placeholder
// row.
std::string head_to_head_rows(const std::vector<store::OpponentRecord>& rows) {
  std::string out;
  for (const auto& r : rows) {
    kHeadToHeadRow.render_to(out, {
                                      {"id", std::to_string(r.id)},
                                      {"name", r.name},
                                      {"wins", std::to_string(r.wins)},
                                      {"losses", std::to_string(r.losses)},
                                      {"rate", std::to_string(percent(r.wins, r.wins + r.losses))},
                                  });
  }
  return out;
}

std::string partner_rows(const std::vector<store::PartnerRecord>& rows) {
  if (rows.empty()) return kNoPartnersRow;
  std::string out;
  for (const auto& r : rows) {
    // The same cut percentage is shown and picks the mark: 3-2 gives 60 and the flame, 1-1 gives
    // 50 and the tick, 1-2 gives 33 and the warning sign.
    auto rate = percent(r.wins, r.wins + r.losses);
    kPartnerRow.render_to(out, {
                                   {"id", std::to_string(r.id)},
                                   {"name", r.name},
                                   {"wins", std::to_string(r.wins)},
                                   {"losses", std::to_string(r.losses)},
                                   {"rate", std::to_string(rate)},
                                   {"mark", rate >= 60   ? "🔥"
                                            : rate >= 50 ? "✓"
                                                         : "⚠️"},
                                   {"class", r.avg_change >= 0 ? "rating-up" : "rating-down"},
                                   {"avg", signed_whole(r.avg_change)},
                               });
  }
  return out;
}

std::string recent_rows(const std::vector<store::RecentMatch>& rows) {
  std::string out;
  for (const auto& r : rows) {
    // The result is judged from the side the player was on, while the score is printed team 1
    // first. A win for a team 2 player therefore reads 5 - 11 beside a W.
    bool won = store::outscored(r.team, r.team1_score, r.team2_score);
    // The badge is ready markup and must be wrapped in Html; the match type and date are passed as
    // plain text. A change of exactly 0 takes the rating-up class, as in the other tables.
    kRecentRow.render_to(out, {
                                  {"type", r.match_type},
                                  {"score1", std::to_string(r.team1_score)},
                                  {"score2", std::to_string(r.team2_score)},
                                  {"badge", Html{won ? kWinBadge : kLossBadge}},
                                  {"class", r.rating_change >= 0 ? "rating-up" : "rating-down"},
                                  {"change", signed_cut(r.rating_change)},
                                  {"date", first16(r.timestamp)},
                              });
  }
  return out;
}

const Template kChartText(R"html(
        <p class="visually-hidden">{{text}}</p>)html");

// What the chart draws, for a screen reader: its points in words.
Html chart_text(const std::vector<store::RatingPoint>& history) {
  // Without this case the sentence would announce the latest 0 matches and then list nothing.
  if (history.empty()) return Html{kChartText.render({{"text", "No rated matches yet."}})};
  std::string text = "Rating after each of the latest " + std::to_string(history.size()) +
                     " matches, oldest first: ";
  // The history arrives newest first, so it is walked backwards. Stored as 1520, 1510, 1500 it
  // reads \"latest 3 matches, oldest first: 1500, 1510, 1520.\"
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (it != history.rbegin()) text += ", ";
    text += whole(it->rating_after);
  }
  return Html{kChartText.render({{"text", text + "."}})};
}

// The rating after each of the latest matches, oldest first, and one empty
// label per point.
Html chart_script(const std::vector<store::RatingPoint>& history) {
  std::string data = "[";
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    // The string starts as the bracket alone, so a length above 1 means a number has been written
    // and a comma is due. An empty history ends as [], which is still a valid script value.
    if (data.size() > 1) data += ',';
    data += whole(it->rating_after);
  }
  data += ']';
  auto labels = nlohmann::ordered_json::array();
  // Chart.js spaces a line chart's points along its labels, so there has to be one per point even
  // though the x axis is hidden.
  for (std::size_t i = 0; i < history.size(); ++i) labels.push_back("");
  return Html{kChartScript.render({
      {"labels", Html{json_for_script(labels.dump())}},
      {"data", Html{data}},
  })};
}

// Three cases: no seasons exist at all, and the section is left out; seasons exist but the player
// has none, and one placeholder row is shown; otherwise there is one row per entry, in the store's
// order.
std::string seasons_table(const store::Profile& profile) {
  if (!profile.seasons_exist) return {};
  std::string rows;
  for (const auto& s : profile.seasons) {
    // Losses are derived, so 10 matches with 6 wins show as 6-4. The plus sign is added by hand
    // because a negative number already carries its minus: 12.3 becomes +12.3.
    kSeasonRow.render_to(
        rows, {
                  {"id", std::to_string(s.season_id)},
                  {"name", s.season_name},
                  {"format", s.doubles ? "doubles" : "singles"},
                  {"matches", std::to_string(s.matches)},
                  {"wins", std::to_string(s.wins)},
                  {"losses", std::to_string(s.matches - s.wins)},
                  {"class", s.rating_change >= 0 ? "rating-up" : "rating-down"},
                  {"change", (s.rating_change >= 0 ? "+" : "") + one_decimal(s.rating_change)},
                  {"rating", whole(s.rating_at_end)},
              });
  }
  if (profile.seasons.empty()) rows = kNoSeasonsRow;
  // The rows are finished markup by now, hence the Html wrapper; the surrounding template would
  // otherwise show their tags as text.
  return kSeasonsTable.render({{"rows", Html{std::move(rows)}}});
}

// Shown only when PROVISIONAL_MATCHES is set (see Settings).
std::int64_t provisional_marks(const Settings& settings) {
  // Zero stands for no marks: mark() then returns nothing whatever the match count.
  return settings.provisional_marks_everywhere ? settings.provisional_matches : 0;
}

Html mark(std::int64_t matches, std::int64_t provisional) {
  // The limit itself is no longer provisional: with a limit of 10, a player with 9 matches is
  // marked and one with 10 is not. Singles and doubles are judged by their own counts, so one
  // rating can be marked without the other.
  return Html{provisional > 0 && matches < provisional ? kProvisionalMark : ""};
}

}  // namespace

http::Response player_profile_handler(const common::RequestContext& ctx, const AppState& state,
                                      std::int64_t id, const LoginState& login) {
  // The threshold passed to the store comes from the same function that profile_page uses for the
  // marks, so both work from one number.
  auto found = store::load_profile(ctx, *state.pool, id, provisional_marks(*state.settings));
  if (!found) return database_failure(found.error());
  // The outer check covers a failed read, this one a read that worked but found no player. It must
  // come before the value is dereferenced below.
  if (!found->value) return http::text(404, "Player not found");
  auto res = profile_page(*state.settings, *found->value, login);
  // Set here because profile_page receives only the profile and cannot tell whether the read
  // behind it was complete.
  res.cacheable = found->complete();
  return res;
}

http::Response profile_page(const Settings& settings, const store::Profile& profile,
                            const LoginState& login) {
  const store::ProfilePlayer& player = profile.player;

  const auto matches = profile.matches;
  const auto wins = profile.wins;
  // A match with equal scores is no win, so it counts as a loss here.
  const auto losses = matches - wins;
  // Computed once and used twice, for the W-L card and for the win rate badge, so the two cannot
  // disagree.
  const auto win_rate = percent(wins, matches);

  const std::string title = player.name + " - Rallyboard";
  // The chart script is passed separately from the content because it looks up the ratingChart
  // canvas as soon as it runs; the canvas has to stand earlier in the page, or the lookup returns
  // null and no chart is drawn.
  return http::html(render_page({
      .title = title,
      .extra_style = kExtraStyle,
      .chart_library_cdn = settings.chart_library_cdn,
      .content = Html{kContent.render({
          {"nav", nav_bar(login)},
          {"name", player.name},
          {"email", player.email.value_or("No email")},
          {"edit", shows_controls(login)
                       ? Html{kEditLink.render({{"id", std::to_string(player.id)}})}
                       : log_in_to_record(login, "btn btn-sm", "margin-top: 10px;")},
          {"singles", whole(player.singles_rating)},
          {"doubles", whole(player.doubles_rating)},
          {"retired", Html{profile.retired ? kRetiredLine : ""}},
          {"singles_mark", mark(profile.singles_matches, provisional_marks(settings))},
          {"doubles_mark", mark(profile.doubles_matches, provisional_marks(settings))},
          {"seasons", Html{seasons_table(profile)}},
          {"matches", std::to_string(matches)},
          {"wins", std::to_string(wins)},
          {"losses", std::to_string(losses)},
          {"win_rate", std::to_string(win_rate)},
          {"achievements", Html{achievements(matches, wins, win_rate, player)}},
          {"chart_text", chart_text(profile.history)},
          {"head_to_head", Html{head_to_head_rows(profile.opponents)}},
          {"partners", Html{partner_rows(profile.partners)}},
          {"recent", Html{recent_rows(profile.recent)}},
      })},
      .after_container = chart_script(profile.history),
  }));
}

}  // namespace app
