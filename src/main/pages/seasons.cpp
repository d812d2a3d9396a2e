/*
 * Builds the seasons list and the page of one season, and carries out the posts that create,
 * rename and end a season. Each handler reads or writes through the store, then hands plain data
 * to a page builder that fills the templates. A GET and a refused post share the same builder: the
 * GET passes no error, while the refusal passes the reason and the typed values and sets status
 * 422. A post that succeeds answers with a redirect, so the page is read afresh by the next GET.
 * Forms are checked for what can be judged without the database first, and the store reports
 * overlaps and missing seasons.
 */
#include "main/pages/seasons.h"

#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "main/dates.h"
#include "main/db_answer.h"
#include "main/format.h"
#include "main/html.h"
#include "store/seasons.h"

namespace app {

namespace {

// The status of every form shown again with a reason, whether the check failed here or in the
// store.
constexpr int kRefused = 422;

constexpr const char* kStyle = R"css(
        label { display: block; margin-bottom: 8px; font-weight: bold; }
        input { width: 100%; padding: 12px; border: 2px solid #ddd; border-radius: 8px; box-sizing: border-box; }
        .form-error { background: #f8d7da; color: #721c24; padding: 12px 15px; border-radius: 8px; margin-bottom: 20px; font-weight: bold; }
        .table-scroll { overflow-x: auto; margin-bottom: 20px; }
        .season-days { text-align: center; color: #666; margin-bottom: 20px; }
        .provisional { font-size: 12px; color: #999; font-weight: normal; }
        @media (max-width: 600px) { .provisional { font-size: 14px; } }
        .season-forms { display: grid; grid-template-columns: 1fr 1fr; gap: 30px; margin-top: 30px; }
        @media (max-width: 768px) { .season-forms { grid-template-columns: 1fr; } }
)css";

const Template kError(R"html(
        <div class="form-error" role="alert">{{message}}</div>)html");

// The inputs take their values from placeholders, so a refused form comes back filled in.
// {{create}} receives either the submit button or the log-in link, and the fields stay visible in
// both cases.
const Template kListContent(R"html(
        <h1>📅 Seasons</h1>{{nav}}{{error}}
        <div class="table-scroll">
            <table tabindex="0" aria-label="Seasons">
                <thead><tr><th>Season</th><th>Days</th><th>Singles winner</th><th>Doubles winner</th></tr></thead>
                <tbody>{{rows}}
                </tbody>
            </table>
        </div>
        <h2>➕ New Season</h2>
        <form method="POST" action="/seasons">
            <div style="margin-bottom: 20px;">
                <label for="name">Season Name *</label>
                <input type="text" name="name" id="name" required value="{{name}}">
            </div>
            <div style="margin-bottom: 20px;">
                <label for="first_day">First Day *</label>
                <input type="date" name="first_day" id="first_day" required value="{{first_day}}">
            </div>
            <div style="margin-bottom: 20px;">
                <label for="last_day">Last Day (empty for an open season)</label>
                <input type="date" name="last_day" id="last_day" value="{{last_day}}">
            </div>
            {{create}}
        </form>)html");
constexpr const char* kCreateButton =
    R"html(<button type="submit" class="btn btn-success" style="width: 100%; padding: 14px;">Create Season</button>)html";
constexpr const char* kRenameButton =
    R"html(<button type="submit" class="btn" style="width: 100%; padding: 14px;">Rename Season</button>)html";
constexpr const char* kEndButton =
    R"html(<button type="submit" class="btn btn-danger" style="width: 100%; padding: 14px;">End Season</button>)html";

// A form's button, or "Log in to record" in its place.
Html button_or_log_in(const LoginState& login, const char* button, std::string_view classes) {
  // The fields around the button are rendered regardless of the login; this choice alone decides
  // whether the form shows a way to submit it.
  return shows_controls(login) ? Html{button} : log_in_to_record(login, classes, kWideLogIn);
}

const Template kListRow(R"html(
                    <tr><td><a href="/seasons/{{id}}">{{name}}</a></td><td>{{days}}</td><td>{{singles}}</td><td>{{doubles}}</td></tr>)html");
constexpr const char* kNoSeasonsRow = R"html(
                    <tr><td colspan="4" style="text-align: center; color: #999;">No seasons yet</td></tr>)html";
const Template kWinner(R"html(🥇 <a href="/players/{{id}}">{{name}}</a>)html");

// {{name}} is the stored name in the heading, while {{rename}} is the input's value. They differ
// after a refused rename: the heading keeps the old name and the input shows what was typed.
const Template kSeasonContent(R"html(
        <h1>📅 {{name}}</h1>{{nav}}
        <p class="season-days">{{days}}</p>{{error}}
        <h2>🎾 Singles</h2>
        <div class="table-scroll">{{singles}}
        </div>
        <h2>👥 Doubles</h2>
        <div class="table-scroll">{{doubles}}
        </div>
        <div class="season-forms">
            <form method="POST" action="/seasons/{{id}}/rename">
                <div style="margin-bottom: 20px;">
                    <label for="name">Season Name</label>
                    <input type="text" name="name" id="name" required value="{{rename}}">
                </div>
                {{rename_button}}
            </form>
            <form method="POST" action="/seasons/{{id}}/end">
                <div style="margin-bottom: 20px;">
                    <label for="last_day">Last Day</label>
                    <input type="date" name="last_day" id="last_day" required value="{{last_day}}">
                </div>
                {{end_button}}
            </form>
        </div>
        <a href="/seasons" class="back-link">← All Seasons</a>)html");

const Template kStandingsTable(R"html(
            <table tabindex="0" aria-label="Standings">
                <thead><tr><th>#</th><th>Player</th><th>Matches</th><th>W</th><th>L</th><th>Change</th><th>Rating</th></tr></thead>
                <tbody>{{rows}}
                </tbody>
            </table>)html");
const Template kStandingRow(R"html(
                    <tr><td style="white-space: nowrap;">{{medal}}{{place}}</td><td><a href="/players/{{id}}">{{name}}</a></td><td>{{matches}}</td><td>{{wins}}</td><td>{{losses}}</td><td class="{{class}}">{{change}}</td><td>{{rating}}{{mark}}</td></tr>)html");
constexpr const char* kNoStandingsRow = R"html(
                    <tr><td colspan="7" style="text-align: center; color: #999;">No matches in this season</td></tr>)html";
constexpr const char* kProvisionalMark = R"html( <span class="provisional">provisional</span>)html";

// A season without a last day reads as open, for example "2024-03-01 – open".
std::string days_of(const store::Season& s) {
  return s.first_day + " – " + s.last_day.value_or("open");
}

// The season's change to one decimal, with its sign: the sum of the
// rule's steps is kept whole until it is shown.
std::string signed_one_decimal(double value) {
  // A negative number brings its own minus, so only the plus has to be added: 12.34 becomes
  // "+12.3". Zero gets a plus too, in line with the rating-up class that the standings give it.
  return (value >= 0 ? "+" : "") + one_decimal(value);
}

// Renders the rows in the order given and numbers them from 1, so the caller's order decides
// places and medals. Equal rows do not share a place. Singles and doubles both go through here,
// one call each.
std::string standings_table(const std::vector<store::SeasonStanding>& rows,
                            unsigned provisional_matches) {
  std::string body;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    // A threshold of 0 turns the mark off altogether. With a threshold of 10, a player with 9
    // career matches is marked and one with 10 is not. Career matches count here, not the
    // season's, so a veteran with a single match this season carries no mark. The cast keeps the
    // comparison between signed values.
    const bool provisional = provisional_matches > 0 &&
                             r.career_matches < static_cast<std::int64_t>(provisional_matches);
    // The medal is empty for places without one, and the space after it is then left out as well.
    // Losses are not read but derived below: 12 matches with 7 wins give 5 losses.
    const auto place_medal = medal(i + 1);
    kStandingRow.render_to(
        body, {
                  {"medal", place_medal.empty() ? std::string() : std::string(place_medal) + " "},
                  {"place", std::to_string(i + 1)},
                  {"id", std::to_string(r.player_id)},
                  {"name", r.name},
                  {"matches", std::to_string(r.matches)},
                  {"wins", std::to_string(r.wins)},
                  {"losses", std::to_string(r.matches - r.wins)},
                  {"class", r.rating_change >= 0 ? "rating-up" : "rating-down"},
                  {"change", signed_one_decimal(r.rating_change)},
                  {"rating", whole(r.rating_at_end)},
                  {"mark", Html{provisional ? kProvisionalMark : ""}},
              });
  }
  // The table keeps its header when nobody has played; a single row spanning all seven columns
  // takes the place of the standings.
  if (rows.empty()) body = kNoStandingsRow;
  return kStandingsTable.render({{"rows", Html{std::move(body)}}});
}

// Returns a markup fragment, which the list wraps in Html when it fills the row. A format without
// a winner gives a dash and no link.
std::string winner(const std::optional<store::SeasonStanding>& w) {
  if (!w) return "–";
  return kWinner.render({{"id", std::to_string(w->player_id)}, {"name", w->name}});
}

// An empty message yields no box at all, which is how the plain GET pages use the same templates
// as the refusals.
std::string error_box(std::string_view message) {
  return message.empty() ? std::string() : kError.render({{"message", message}});
}

// The typed values fill the form for a new season and have no bearing on the rows above it. The
// GET passes an empty NewSeason, so the inputs start blank; a missing last day also shows as an
// empty input.
http::Response list_page(const std::vector<store::ListedSeason>& seasons, const NewSeason& typed,
                         std::string_view error, const LoginState& login) {
  std::string rows;
  for (const auto& s : seasons) {
    kListRow.render_to(rows, {
                                 {"id", std::to_string(s.season.id)},
                                 {"name", s.season.name},
                                 {"days", days_of(s.season)},
                                 {"singles", Html{winner(s.singles_winner)}},
                                 {"doubles", Html{winner(s.doubles_winner)}},
                             });
  }
  if (seasons.empty()) rows = kNoSeasonsRow;
  return http::html(render_page({
      .title = "Seasons - Rallyboard",
      .extra_style = kStyle,
      .content = Html{kListContent.render({
          {"nav", nav_bar(login)},
          {"create", button_or_log_in(login, kCreateButton, "btn btn-success")},
          {"error", Html{error_box(error)}},
          {"rows", HtmlRef{rows}},
          {"name", typed.name},
          {"first_day", typed.first_day},
          {"last_day", typed.last_day.value_or("")},
      })},
  }));
}

// What the two forms of the season page show in their inputs. Each post carries only one of these
// values, so the handler has to supply the other before the page can be shown again.
struct SeasonTyped {
  std::string rename;
  std::string last_day;
};

// Takes the stored season and the form values separately: the heading, days and standings come
// from the page, the two inputs from what was typed. The threshold goes to both tables.
http::Response season_view(const store::SeasonPage& page, const SeasonTyped& typed,
                           std::string_view error, unsigned provisional_matches,
                           const LoginState& login) {
  const auto& s = page.season;
  const std::string title = s.name + " - Rallyboard";
  return http::html(render_page({
      .title = title,
      .extra_style = kStyle,
      .content = Html{kSeasonContent.render({
          {"name", s.name},
          {"nav", nav_bar(login)},
          {"days", days_of(s)},
          {"error", Html{error_box(error)}},
          {"singles", Html{standings_table(page.standings.singles, provisional_matches)}},
          {"doubles", Html{standings_table(page.standings.doubles, provisional_matches)}},
          {"id", std::to_string(s.id)},
          {"rename", typed.rename},
          {"last_day", typed.last_day},
          {"rename_button", button_or_log_in(login, kRenameButton, "btn")},
          {"end_button", button_or_log_in(login, kEndButton, "btn")},
      })},
  }));
}

// Changes the status alone, so the body stays the full page with its error box.
http::Response refused(http::Response page) {
  page.status = kRefused;
  return page;
}

http::Response not_found() { return http::text(404, "Season not found"); }

// Why a season's days cannot be stored, or empty.
std::string_view day_refusal(const std::string& first, const std::optional<std::string>& last) {
  // The order of the checks matters: both days must have parsed before they are compared. The
  // comparison is on the text, which works because YYYY-MM-DD puts the year first and pads with
  // zeros, so "2024-09-30" sorts before "2024-10-01". Equal days pass, which allows a season of
  // one day.
  if (!parse_ymd(first)) return "The first day must be a date written YYYY-MM-DD.";
  if (last && !parse_ymd(*last)) {
    return "The last day must be a date written YYYY-MM-DD, or empty for an open season.";
  }
  if (last && *last < first) return "The last day comes before the first day.";
  return {};
}

// An empty text is blank as well, since the search then finds nothing. Only these four characters
// count as blank, and the text is not trimmed: " Spring " passes and reaches the store with its
// spaces.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

constexpr std::string_view kOverlapRefusal =
    "These days overlap another season: seasons never share a day.";
constexpr std::string_view kNoName = "Give the season a name.";

// The season reads whose standings are shown pass this to the store, and the same setting then
// decides the provisional mark in standings_table.
std::int64_t count_up_to(const AppState& state) { return state.settings->provisional_matches; }

}  // namespace

std::string today_utc() {
  // The system clock counts from the Unix epoch in UTC, so flooring to whole days gives the UTC
  // date whatever the server's time zone. At 20:00 in a zone five hours behind UTC, this is
  // already the next day.
  const auto now = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return format_ymd(std::chrono::year_month_day{now});
}

http::Response seasons_list_handler(const common::RequestContext& ctx, const AppState& state,
                                    const LoginState& login) {
  const auto read = store::list_seasons(ctx, *state.pool);
  auto res = list_page(read.value, {}, {}, login);
  // A list that was not read completely is still shown, but must not be kept by a cache, or the
  // gaps would outlast their cause.
  res.cacheable = read.complete();
  return res;
}

http::Response create_season(const common::RequestContext& ctx, const AppState& state,
                             const NewSeason& form, const LoginState& login) {
  std::optional<std::string> last = form.last_day;
  // A date input left empty is posted as an empty string, so it is turned into "absent" here.
  // Otherwise day_refusal would try to parse it and refuse an open season. The form itself stays
  // untouched, for showing it again.
  if (last && last->empty()) last.reset();
  // Reads the list only once a refusal is certain, so a successful post does not pay for it. It
  // shows the form as posted, not the normalised last day.
  auto show_refused = [&](std::string_view why) {
    return refused(list_page(store::list_seasons(ctx, *state.pool).value, form, why, login));
  };
  if (blank(form.name)) return show_refused(kNoName);
  if (auto why = day_refusal(form.first_day, last); !why.empty()) return show_refused(why);
  auto created = store::create_season(ctx, *state.pool, form.name, form.first_day, last);
  if (!created) return database_failure(created.error(), "Failed to create season: ");
  // Overlaps depend on the other stored seasons, so only the store can report them, after the
  // checks on the form alone have passed.
  if (*created == store::SeasonChange::kOverlaps) return show_refused(kOverlapRefusal);
  return http::see_other("/seasons");
}

http::Response season_handler(const common::RequestContext& ctx, const AppState& state,
                              std::int64_t id, const LoginState& login) {
  auto read = store::season_page(ctx, *state.pool, id, count_up_to(state));
  if (!read) return database_failure(read.error());
  // A read that worked but found no season is a 404, distinct from the failed read above.
  if (!read->value) return not_found();
  const auto& page = *read->value;
  // The end form suggests the stored last day, or today when the season is still open.
  auto res = season_view(
      page, {.rename = page.season.name, .last_day = page.season.last_day.value_or(today_utc())},
      {}, state.settings->provisional_matches, login);
  res.cacheable = read->complete();
  return res;
}

namespace {

// The season page again, with what was typed and why it was refused.
http::Response season_refused(const common::RequestContext& ctx, const AppState& state,
                              std::int64_t id, SeasonTyped typed, std::string_view why,
                              const LoginState& login) {
  // The standings are read again because a post carries only its own field. If the season does not
  // exist, this read finds that out and the answer is 404 instead of 422.
  auto read = store::season_page(ctx, *state.pool, id, count_up_to(state));
  if (!read) return database_failure(read.error());
  if (!read->value) return not_found();
  return refused(season_view(*read->value, typed, why, state.settings->provisional_matches, login));
}

}  // namespace

http::Response rename_season(const common::RequestContext& ctx, const AppState& state,
                             std::int64_t id, const RenameSeason& form, const LoginState& login) {
  if (blank(form.name)) {
    // The post has no last day, so the end form's value is looked up as the GET would show it. The
    // standings of this read are not used, hence the count of 0. A failed read merely falls back
    // to today: season_refused reads again and reports a failure itself.
    auto read = store::season_page(ctx, *state.pool, id, 0);
    std::string last =
        read && read->value ? read->value->season.last_day.value_or(today_utc()) : today_utc();
    return season_refused(ctx, state, id, {.rename = form.name, .last_day = last}, kNoName, login);
  }
  auto renamed = store::rename_season(ctx, *state.pool, id, form.name);
  if (!renamed) return database_failure(renamed.error(), "Failed to rename season: ");
  if (*renamed == store::SeasonChange::kNoSuchSeason) return not_found();
  return http::see_other("/seasons/" + std::to_string(id));
}

http::Response end_season(const common::RequestContext& ctx, const AppState& state, std::int64_t id,
                          const EndSeason& form, const LoginState& login) {
  // The counterpart for this post, which has the day but not the name. It runs only on a refusal,
  // and an empty name after a failed read does no harm as season_refused does its own read before
  // showing anything.
  auto typed_with_name = [&]() {
    auto read = store::season_page(ctx, *state.pool, id, 0);
    std::string name = read && read->value ? read->value->season.name : std::string();
    return SeasonTyped{.rename = name, .last_day = form.last_day};
  };
  // Unlike in a new season, an empty day is refused here: ending a season needs a date.
  if (!parse_ymd(form.last_day)) {
    return season_refused(ctx, state, id, typed_with_name(),
                          "The last day must be a date written YYYY-MM-DD.", login);
  }
  auto ended = store::end_season(ctx, *state.pool, id, form.last_day);
  if (!ended) return database_failure(ended.error(), "Failed to end season: ");
  switch (*ended) {
    case store::SeasonChange::kDone:
      return http::see_other("/seasons/" + std::to_string(id));
    case store::SeasonChange::kNoSuchSeason:
      return not_found();
    case store::SeasonChange::kOverlaps:
      return season_refused(ctx, state, id, typed_with_name(), kOverlapRefusal, login);
    case store::SeasonChange::kEndsBeforeStart:
      // The form does not carry the first day, so the store makes this comparison. The case leaves
      // the switch for the refusal below, which also gives the function a return on every path.
      break;
  }
  return season_refused(ctx, state, id, typed_with_name(),
                        "The last day comes before the first day.", login);
}

}  // namespace app
