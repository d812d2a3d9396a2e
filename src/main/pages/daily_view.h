// What the daily page, the public daily page and the daily e-mail render
// from the day's figures: match entries, change cells, place lines, the
// synergy matrix and the chart data. Builds text only; reads nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "http/decode.h"
#include "store/daily_report.h"

namespace app {

// The query of the three daily routes: `date` taken as it is.
struct DailyQuery {
  std::optional<std::string> date;
  static constexpr auto fields() { return std::tuple{http::field("date", &DailyQuery::date)}; }
};

// The query's date, else today's local date "YYYY-MM-DD".
std::string report_date(const DailyQuery& query);

// JSON string content (without the quote marks) that can end neither the
// string nor a surrounding <script>: "<" and U+2028/U+2029 as \u escapes.
std::string json_text(std::string_view text);

// The first run of non-white-space characters (Unicode white space); the
// whole name when it has none.
std::string first_word(std::string_view name);

struct DayMatchEntry {
  std::string time;
  std::string type;   // SINGLES or DOUBLES
  std::string team1;  // names joined with " & ", not escaped
  std::string team2;
  std::int32_t score1;
  std::int32_t score2;
  int winner;  // 1 or 2
};
// One entry per match, its names from `seats` (by match id, then team, name).
std::vector<DayMatchEntry> day_match_entries(const std::vector<store::DayMatch>& matches,
                                             const std::vector<store::DaySeat>& seats);

// Whole numbers; "—" for exactly zero.
std::string change_cell(double value);
std::string total_cell(double value);

std::string page_match_rows(const std::vector<DayMatchEntry>& entries);
// One row per player: name, the two changes and their total (the public page
// and the e-mail; the organiser's page adds the address column).
std::string performance_rows(const std::vector<store::DayPerformance>& rows);

// The synergy names, sorted by bytes, and the win rate of each pair of them,
// the same in both directions.
struct Synergy {
  std::vector<std::string> names;
  std::vector<double> rates;  // names × names, by row; negative for never partners
  std::optional<double> rate(std::size_t row, std::size_t column) const {
    double r = rates[row * names.size() + column];
    return r < 0 ? std::nullopt : std::optional<double>(r);
  }
};
Synergy synergy_from(const store::PartnerSynergy& partners);
// "rgb(r,g,b)" of the colour rule; the percentage, rounded.
std::string synergy_colour(double rate);
std::string synergy_percent(double rate);
// One coloured cell: the grid's <div> titled with the two (escaped) names,
// or the e-mail table's <td>.
enum class SynergyCell { kGrid, kTable };
void append_synergy_cell(std::string& out, double rate, SynergyCell kind,
                         std::string_view title_row = {}, std::string_view title_column = {});

// Stands in a rendered page where the synergy grid goes, so that the grid,
// most of a large club's page, is written once into the page's own buffer
// instead of being copied through every enclosing template. No rendered
// text can hold it: escaped text has no "<", and no fragment of ours a
// control character.
inline constexpr std::string_view kSynergyGridMark = "<\x01synergy grid\x01>";
// `page` with its first kSynergyGridMark replaced by the grid, in a box of
// its own that scrolls sideways (kSynergyBoxStyle) and takes the focus.
std::string with_synergy_grid(std::string_view page, const Synergy& synergy);
// The box's rules, for the page's style: each column as wide as its widest
// cell, scrolling in the box when a club's worth of columns is wider than
// the page, rather than squeezing "100%" to a character a line; a long name
// cut at the head of its column (the cells' titles name both players).
inline constexpr std::string_view kSynergyBoxStyle =
    R"css(        .synergy-box { overflow-x: auto; }
        .synergy-box > [role="table"] { min-width: max-content; }
        .synergy-box [role="columnheader"] { max-height: 10em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
)css";

inline constexpr std::array<std::string_view, 8> kPagePalette = {
    "#003594", "#FFB81C", "#dc3545", "#28a745", "#6f42c1", "#fd7e14", "#20c997", "#e83e8c"};

// The matches of a journey in order, the ratings after per (player, match)
// and the players sorted by their bytes.
struct Journey {
  std::vector<std::pair<std::int64_t, std::string>> matches;  // (id, time)
  std::vector<std::string> players;
  std::unordered_map<std::string, std::unordered_map<std::int64_t, double>> after;
  // Each player's value per match: 1500 before his first, then carried on.
  std::vector<double> values(const std::string& player) const;
};
Journey journey_from(const std::vector<store::JourneyRow>& rows);
// The match times as the contents of a JSON array of strings.
std::string chart_labels(const Journey& journey);
// A player's values, each as `write` writes it, joined with commas.
std::string chart_values(const Journey& journey, const std::string& player,
                         std::string (*write)(double));

// The contents of the chart's labels array and datasets array.
struct ChartData {
  std::string labels;
  std::string datasets;
};
ChartData build_chart_data_public(const std::vector<store::JourneyRow>& rows,
                                  const std::array<std::string_view, 8>& palette);

// A journey chart in words, for a screen reader: a visually hidden list of
// each player's rating after each of his matches of the day, in order,
// under "{format} rating after each match of the day"; without rows, "No
// {format} matches on this date." (`format` as "Singles", lower case there).
std::string journey_text(const std::vector<store::JourneyRow>& rows, std::string_view format);

// The script that draws the two journey charts; with `only_with_data`
// each chart is drawn only when it has labels.
std::string journey_charts_script(const ChartData& singles, const ChartData& doubles,
                                  bool only_with_data);

}  // namespace app
