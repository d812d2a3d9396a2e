/*
 * Ranks players by singles and doubles rating, as an HTML page and as JSON. Both handlers read the
 * boards through the same rules derived from the settings, so they leave out the same players; the
 * order of the rows is the store's, and places are counted from their position. The HTML page adds
 * provisional marks, a note on how many players were left out and links to the seasons, which come
 * from a second read.
 */
#include "main/pages/leaderboard.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main/format.h"
#include "main/pages/seasons.h"
#include "main/shell.h"
#include "store/leaderboards.h"
#include "store/seasons.h"

namespace app {

namespace {

constexpr const char* kExtraStyle = R"css(
        .leaderboards { display: grid; grid-template-columns: 1fr 1fr; gap: 30px; }
        @media (max-width: 768px) { .leaderboards { grid-template-columns: 1fr; } }
        .leaderboard { background: #f9f9f9; border-radius: 8px; overflow: hidden; }
)css";

// The left_out and seasons slots stand directly after closing tags, so when they are empty the
// markup has no gap or stray line.
const Template kContent(R"html(
        <h1>🏓 Leaderboard</h1>{{nav}}
        <div class="leaderboards">
            <div>
                <h2>📊 Top Singles</h2>
                <div class="leaderboard">{{singles}}
                </div>{{singles_left_out}}
            </div>
            <div>
                <h2>📊 Top Doubles</h2>
                <div class="leaderboard">{{doubles}}
                </div>{{doubles_left_out}}
            </div>
        </div>{{seasons}})html");

// Only with LEADERBOARD_MIN_MATCHES set and someone below it.
const Template kLeftOut(R"html(
                <p class="left-out" style="color: #666; font-size: 14px; margin-top: 10px;">{{count}} with fewer than {{least}} {{format}} matches left out</p>)html");

// Only once a season exists: the default page stays as it was.
const Template kCurrentSeason(R"html(
        <p class="season-link" style="text-align: center; margin-top: 20px;"><a href="/seasons/{{id}}">📅 Current season: {{name}}</a> · <a href="/seasons">All seasons</a></p>)html");
constexpr const char* kAllSeasons = R"html(
        <p class="season-link" style="text-align: center; margin-top: 20px;"><a href="/seasons">📅 All seasons</a></p>)html";

constexpr const char* kProvisionalMark =
    R"html( <span class="provisional" style="font-size: 12px; color: #999; font-weight: normal;">provisional</span>)html";

const Template kRow(R"html(
                    <div style="padding: 12px; border-bottom: 1px solid #eee; display: flex; justify-content: space-between;">
                        <div><span style="font-size: 18px; margin-right: 8px;">{{medal}}</span><strong>{{place}}.</strong> <a href="/players/{{id}}">{{name}}</a></div>
                        <strong>{{rating}}{{mark}}</strong>
                    </div>)html");

// Below `provisional` matches of the format a rating is marked; 0 marks none.
std::string render_rows(const std::vector<store::RankedPlayer>& rows, std::int64_t provisional) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // With a threshold of 10, a player with 9 matches of this format is marked and one with 10 is
    // not.
    const bool mark = provisional > 0 && rows[i].format_matches < provisional;
    kRow.render_to(out, {
                            {"medal", medal(i + 1)},
                            {"place", std::to_string(i + 1)},
                            {"id", std::to_string(rows[i].id)},
                            {"name", rows[i].name},
                            {"rating", whole(rows[i].rating)},
                            {"mark", Html{mark ? kProvisionalMark : ""}},
                        });
  }
  return out;
}

// Starting from array() makes an empty board come out as [] rather than null. The ordered type
// keeps the members as written here, name, rank, rating, rd, and the ratings are cut to integers.
nlohmann::ordered_json api_entries(const std::vector<store::RankedPlayer>& rows) {
  auto out = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out.push_back({
        {"name", rows[i].name},
        {"rank", i + 1},
        {"rating", cut_i32(rows[i].rating)},
        {"rd", cut_i32(rows[i].rd)},
    });
  }
  return out;
}

// The provisional mark shows here only when PROVISIONAL_MATCHES is set.
std::int64_t provisional_marks(const Settings& settings) {
  return settings.provisional_marks_everywhere ? settings.provisional_matches : 0;
}

// count_up_to gets the very threshold that render_rows compares format_matches with, so both have
// to go on using provisional_marks.
store::LeaderboardRules rules_of(const Settings& settings) {
  return {.min_matches = settings.leaderboard_min_matches,
          .count_up_to = provisional_marks(settings)};
}

// Gives no paragraph for a count of 0; otherwise, for example, "1 player with fewer than 5 singles
// matches left out" or "3 players with ...".
std::string left_out(std::int64_t count, unsigned least, const char* format) {
  if (count == 0) return {};
  return kLeftOut.render({
      {"count", std::to_string(count) + (count == 1 ? " player" : " players")},
      {"least", std::to_string(least)},
      {"format", format},
  });
}

// Three cases: a current season gets a link of its own beside the list of all seasons, seasons
// without a current one get just the list, and no season at all gives an empty string.
std::string season_links(const store::SeasonLink& link) {
  if (link.current) {
    return kCurrentSeason.render(
        {{"id", std::to_string(link.current->id)}, {"name", link.current->name}});
  }
  return link.any ? kAllSeasons : "";
}

}  // namespace

http::Response leaderboard_handler(const common::RequestContext& ctx, const AppState& state,
                                   const LoginState& login) {
  const Settings& settings = *state.settings;
  const auto read = store::leaderboards(ctx, *state.pool, rules_of(settings));
  // Today's date in UTC decides which season is current, so the link does not depend on the
  // server's time zone.
  const auto link = store::read_season_link(ctx, *state.pool, today_utc());
  const auto& boards = read.value;
  const auto least = settings.leaderboard_min_matches;
  auto res = http::html(render_page({
      .title = "Leaderboard - Rallyboard",
      .extra_style = kExtraStyle,
      .content = Html{kContent.render({
          {"nav", nav_bar(login)},
          {"singles", Html{render_rows(boards.singles, provisional_marks(settings))}},
          {"doubles", Html{render_rows(boards.doubles, provisional_marks(settings))}},
          {"singles_left_out", Html{left_out(boards.singles_left_out, least, "singles")}},
          {"doubles_left_out", Html{left_out(boards.doubles_left_out, least, "doubles")}},
          {"seasons", Html{season_links(link.value)}},
      })},
  }));
  // The page rests on two reads, so both must be complete: a failed season read alone would drop
  // the season link from a page that was then kept.
  res.cacheable = read.complete() && link.complete();
  return res;
}

http::Response api_leaderboard_handler(const common::RequestContext& ctx, const AppState& state) {
  // Uses the page's rules, so the minimum number of matches applies to API clients too, although
  // the answer does not say how many players were left out.
  const auto read = store::leaderboards(ctx, *state.pool, rules_of(*state.settings));
  const auto& boards = read.value;
  // Members in byte order of their names, as clients of this API expect.
  nlohmann::ordered_json body = {
      {"doubles", api_entries(boards.doubles)},
      {"singles", api_entries(boards.singles)},
  };
  // Names written by other programs may hold bytes that are not UTF-8:
  // they become U+FFFD rather than an exception that fails the whole list.
  auto res =
      http::json(body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  // An incomplete read still answers with what there is, but is not marked cacheable.
  res.cacheable = read.complete();
  return res;
}

}  // namespace app
