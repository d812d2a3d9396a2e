/*
 * Turns a day's stored figures into HTML rows, a synergy grid and chart scripts, all as strings.
 * Match and seat rows become entries in day_match_entries and then table rows; pair counts become
 * a square matrix in synergy_from, which with_synergy_grid writes into a page already rendered
 * with kSynergyGridMark in it. Journey rows go through journey_from for both the chart data and
 * its text for screen readers, so the two agree on match order and players. Names stay raw until
 * the last step, where json_text escapes them for scripts and escape_html or a template escapes
 * them for markup; finished markup is wrapped in Html to pass through as it is.
 */
#include "main/pages/daily_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <span>

#include "common/utf8.h"
#include "main/dates.h"
#include "main/format.h"
#include "main/html.h"
#include "store/rules.h"

namespace app {

namespace {

const Template kPageMatchRow(
    "<tr><td>{{time}}</td><td><strong>{{type}}</strong></td><td style='{{style1}}'>{{team1}}</td>"
    "<td style='text-align:center;'>{{score1}} - {{score2}}</td>"
    "<td style='{{style2}}'>{{team2}}</td></tr>");
// A side gets this style when its number equals the entry's winner, and kLoserStyle otherwise.
constexpr const char* kWinnerStyle = "color:#28a745;font-weight:bold;";
constexpr const char* kLoserStyle = "color:#666;";

const Template kPerformanceRow(
    "<tr><td>{{name}}</td><td style='text-align:center;'>{{singles}}</td>"
    "<td style='text-align:center;'>{{doubles}}</td><td style='text-align:center;'>{{total}}</td>"
    "</tr>");

// A screen reader reads the grid as a table: each row of cells sits in a
// wrapper that generates no box (display:contents), so the CSS grid places
// the cells as before, and the headers carry the whole names that the
// visible first words stand for.
const Template kGridOpen(
    "<div style='display:grid;grid-template-columns:120px repeat({{n}}, 1fr);gap:2px;font-size:"
    "12px;' role='table' aria-label='Partner synergy: win rate when partnered together'>"
    "<div role='row' style='display:contents'><div role='columnheader'><span "
    "class='visually-hidden'>Player</span></div>");
// Left open: append_grid closes it after the row's last cell. The header row is opened inside
// kGridOpen instead.
constexpr const char* kGridRowOpen = "<div role='row' style='display:contents'>";
// Ends inside the aria-label: append_grid adds the escaped whole name, "'>", the first word and
// "</div>". A change to that tail must be matched in grid_bytes.
constexpr const char* kGridHeaderOpen =
    "<div role='columnheader' style='text-align:center;font-weight:bold;padding:5px;"
    "writing-mode:vertical-rl;transform:rotate(180deg);' aria-label='";
constexpr const char* kGridRowLabelOpen =
    "<div role='rowheader' style='font-weight:bold;padding:5px;text-align:right;' aria-label='";
constexpr const char* kGridSelf = "<div role='cell' style='background:#333;'></div>";
constexpr const char* kGridNever =
    "<div role='cell' style='background:#eee;text-align:center;padding:8px;' "
    "aria-label='never partners'>—</div>";

// Placed raw: the labels and datasets hold numbers we formatted and names
// that went through json_text.
const Template kChart(R"html(
        new Chart(document.getElementById('{{canvas}}'), {
            type: 'line',
            data: { labels: [{{labels}}], datasets: [{{datasets}}] },
            options: {
                responsive: true,
                plugins: {
                    title: { display: true, text: '{{title}}', font: { size: 14 } },
                    legend: { position: 'bottom', labels: { boxWidth: 12, font: { size: 10 } } }
                },
                scales: { y: { title: { display: true, text: 'Rating' } } }
            },
            plugins: [roomForPlot]
        });)html");
// A whole club's legend below a phone-wide chart would take all of its
// height and leave the plot a flat line: the chart grows (keeping its width)
// until the plot has kMinPlot, and stays as it was where it has room. A
// legend that did not fit at first is measured again after each step, and
// a grown chart never gets shorter than its canvas's own 2:1.
constexpr const char* kRoomForPlot = R"html(
        var roomForPlot = { id: 'roomForPlot', afterLayout: function (chart) {
            var kMinPlot = 160;
            var lack = kMinPlot - (chart.chartArea.bottom - chart.chartArea.top);
            if (chart.width < 1 || (lack < 1 && !(chart.$grown && lack < -1))) return;
            var height = Math.max(chart.height + lack, chart.width / 2);
            if (Math.abs(height - chart.height) < 1) return;
            chart.$grown = true;
            chart.options.aspectRatio = chart.width / height;
            requestAnimationFrame(function () { chart.resize(); });
        } };)html";
// The labels are written a second time as an array literal, so the browser makes the test: without
// matches it reads [].length > 0 and the chart is not drawn.
const Template kChartIfData(R"html(
        if ([{{labels}}].length > 0) { {{chart}}
        })html");

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string report_date(const DailyQuery& query) {
  // The date is passed on unchecked, and one that is present but empty still counts as given.
  return query.date ? *query.date : format_ymd(today_local());
}

std::string json_text(std::string_view text) {
  // "<" escaped as in every script of ours; U+2028 and U+2029 too, which
  // older script engines do not take inside a string literal.
  const auto quoted =
      json_for_script(nlohmann::json(std::string(text))
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // The loop leaves out the first and last byte, the quote marks that dump() puts round a string.
  // Invalid UTF-8 has by then been replaced, where dump() would throw by default.
  std::string out;
  out.reserve(quoted.size());
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    // dump() keeps non-ASCII text as UTF-8 here, so U+2028 and U+2029 are still three bytes that
    // differ in the last one. Near the end compare() sees fewer than three bytes and finds no
    // match.
    if (quoted.compare(i, 3, "\xE2\x80\xA8") == 0 || quoted.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += quoted[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // With the loop's own step this passes all three bytes.
      i += 2;
    } else {
      out += quoted[i];
    }
  }
  return out;
}

// Walks whole code points, so the cut never splits a character, and the first white space after
// the start ends the word. For "  Ana Lee" start becomes 2, the space at 5 ends the walk, and
// substr(2, 3) gives "Ana".
std::string first_word(std::string_view name) {
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < name.size();) {
    const auto point = common::utf8::decode(name.substr(i));
    bool space = is_white_space(point.value);
    if (start == std::string_view::npos && !space) start = i;
    if (start != std::string_view::npos && space) return std::string(name.substr(start, i - start));
    i += point.length;
  }
  if (start == std::string_view::npos) return std::string(name);
  return std::string(name.substr(start));
}

// Keeps the order of `matches`, which may be any; `seats` must be sorted by match id, as each
// match finds its seats by binary search. A match without seats still gets an entry, with both
// team names empty.
std::vector<DayMatchEntry> day_match_entries(const std::vector<store::DayMatch>& matches,
                                             const std::vector<store::DaySeat>& seats) {
  std::vector<DayMatchEntry> entries;
  entries.reserve(matches.size());
  for (const auto& m : matches) {
    DayMatchEntry e{m.match_time,
                    m.match_type,
                    "",
                    "",
                    m.team1_score,
                    m.team2_score,
                    store::winning_team(m.team1_score, m.team2_score)};
    // ASCII letters only and independent of the locale: "singles" becomes "SINGLES", and the bytes
    // of other characters stay as they are.
    std::ranges::transform(e.type, e.type.begin(), [](char c) {
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    // (Not std::ranges::equal_range: clang 14 cannot build its subrange.)
    auto first = std::partition_point(seats.begin(), seats.end(),
                                      [&](const auto& s) { return s.match_id < m.id; });
    // Searching from `first` on, where no id is below m.id, makes the equal ids a prefix, as
    // partition_point requires.
    auto last =
        std::partition_point(first, seats.end(), [&](const auto& s) { return s.match_id == m.id; });
    // Joined by seat, not by text: a player may have an empty name.
    std::array<int, 2> seated{};
    for (const auto& s : std::span(first, last)) {
      // Also keeps the index into `seated` below within its two places.
      if (s.team != 1 && s.team != 2) continue;
      auto& team = s.team == 1 ? e.team1 : e.team2;
      // The count is of the names already added, so "Ana" and "Bo" give "Ana & Bo", while an empty
      // name followed by "Bo" still gives " & Bo".
      if (seated[s.team - 1]++ > 0) team += " & ";
      team += s.name;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

namespace {

// Green or red by the sign, `extra` added to the style; "—" for zero (and NaN).
std::string signed_cell(double value, std::string_view extra) {
  // Both comparisons are false for NaN, which a test for equality with zero would let through. The
  // sign is taken before rounding, so 0.3 still gets the green span.
  if (!(value > 0 || value < 0)) return "—";
  std::string out = value > 0 ? "<span style='color:#28a745;" : "<span style='color:#dc3545;";
  out += extra;
  out += "'>";
  out += signed_whole(value);
  out += "</span>";
  return out;
}

}  // namespace

std::string change_cell(double value) { return signed_cell(value, ""); }

std::string total_cell(double value) { return signed_cell(value, "font-weight:bold;"); }

std::string page_match_rows(const std::vector<DayMatchEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    kPageMatchRow.render_to(out, {
                                     {"time", e.time},
                                     {"type", e.type},
                                     {"style1", e.winner == 1 ? kWinnerStyle : kLoserStyle},
                                     {"team1", e.team1},
                                     {"score1", std::to_string(e.score1)},
                                     {"score2", std::to_string(e.score2)},
                                     {"style2", e.winner == 2 ? kWinnerStyle : kLoserStyle},
                                     {"team2", e.team2},
                                 });
  }
  return out;
}

std::string performance_rows(const std::vector<store::DayPerformance>& rows) {
  std::string out;
  for (const auto& p : rows) {
    kPerformanceRow.render_to(out,
                              {{"name", p.name},
                               {"singles", Html{change_cell(p.singles_change)}},
                               {"doubles", Html{change_cell(p.doubles_change)}},
                               {"total", Html{total_cell(p.singles_change + p.doubles_change)}}});
  }
  return out;
}

// Turns ids into places in `players`, marks the players who occur in a usable pair, sorts those by
// name and fills the matrix in that order. A player without such a pair gets no row. `players`
// must be sorted by id for the search.
Synergy synergy_from(const store::PartnerSynergy& partners) {
  const auto& players = partners.players;  // by id
  constexpr auto kNone = static_cast<std::size_t>(-1);
  auto search = [&](std::int64_t id) {
    // lower_bound stops at the first id not below the wanted one, so the id has to be compared
    // again to tell a hit from a gap.
    auto it = std::ranges::lower_bound(players, id, {}, &store::PlayerName::id);
    return it == players.end() || it->id != id ? kNone
                                               : static_cast<std::size_t>(it - players.begin());
  };
  // Ids are mostly dense: a table of places spares two searches per pair,
  // of which there can be one for nearly every two players.
  std::vector<std::size_t> place_of_id;
  std::int64_t first_id = 0;
  // minmax needs at least one element. Without players the table stays empty and the search finds
  // nothing.
  if (!players.empty()) {
    auto [low, high] = std::ranges::minmax(players, {}, &store::PlayerName::id);
    first_id = low.id;
    // Subtracted as unsigned, since the distance between two far apart signed ids could overflow.
    const auto span = static_cast<std::uint64_t>(high.id) - static_cast<std::uint64_t>(low.id);
    // Bounds the table's memory by the number of players. For 10 players the limit is 104: ids 1
    // to 100 have a span of 99 and get a table of 100 places, while ids spread from 1 to 1000 are
    // searched for.
    if (span < 4 * players.size() + 64) {
      place_of_id.assign(span + 1, kNone);
      for (std::size_t i = 0; i < players.size(); ++i) {
        auto& place = place_of_id[static_cast<std::uint64_t>(players[i].id) -
                                  static_cast<std::uint64_t>(first_id)];
        if (place == kNone) place = i;  // the first of equal ids, as the search finds
      }
    }
  }
  auto player_at = [&](std::int64_t id) {
    // An empty table means ids too sparse for one, or no players at all.
    if (place_of_id.empty()) return search(id);
    // Unsigned: an id below the first wraps past the end.
    const auto at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(first_id);
    return at < place_of_id.size() ? place_of_id[at] : kNone;
  };
  // Each pair as places in `players`; a pair with an unknown player is left out.
  std::vector<std::pair<std::size_t, std::size_t>> places;
  places.reserve(partners.pairs.size());
  std::vector<char> used(players.size(), 0);
  for (const auto& p : partners.pairs) {
    auto a = player_at(p.player1_id), b = player_at(p.player2_id);
    // Pairs with an unknown player are stored too, so that places[i] goes on belonging to
    // partners.pairs[i] in the second loop.
    places.emplace_back(a, b);
    // Both must be known: a player whose only partners are unknown would otherwise get a row
    // without a single rate.
    if (a != kNone && b != kNone) used[a] = used[b] = 1;
  }
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < players.size(); ++i) {
    if (used[i]) order.push_back(i);
  }
  // Sorts places, not players, and compares the names by reference to avoid copying them. Players
  // of the same name keep separate rows, in no promised order.
  std::ranges::sort(order, {},
                    [&](std::size_t i) -> const std::string& { return players[i].name; });

  Synergy s;
  const auto n = order.size();
  // From a place in `players` to a row of the matrix. Unused players keep 0 here, which is not
  // read, because a pair that passes the test below has marked both of its players as used.
  std::vector<std::size_t> index(players.size());
  for (std::size_t k = 0; k < n; ++k) {
    index[order[k]] = k;
    s.names.push_back(players[order[k]].name);
  }
  // Synergy::rate reads a negative value as never partners, so whatever no pair fills in below
  // stays without a rate.
  s.rates.assign(n * n, -1.0);
  for (std::size_t i = 0; i < places.size(); ++i) {
    auto [pa, pb] = places[i];
    if (pa == kNone || pb == kNone) continue;
    const auto& p = partners.pairs[i];
    auto a = index[pa], b = index[pb];
    // A pair with no games gets 0 instead of a division by zero, and so shows as 0%, not as never
    // partners. 3 wins in 4 games give 0.75.
    double rate = p.games_together < 1 ? 0.0
                                       : static_cast<double>(p.wins_together) /
                                             static_cast<double>(p.games_together);
    // Written on both sides of the diagonal: with n = 3, a = 0 and b = 2 these are elements 2 and
    // 6. A pair listed twice keeps its last rate.
    s.rates[a * n + b] = rate;
    s.rates[b * n + a] = rate;
  }
  return s;
}

namespace {

struct Rgb {
  int red, green, blue;
};

// Runs from (255,0,0) at 0 through (255,200,255) at 0.5 to (0,200,0) at 1. Both branches meet at
// 0.5, so there is no jump; 0.75 gives (127,200,127).
Rgb synergy_rgb(double r) {
  double red, green, blue;
  if (r >= 0.5) {
    red = (1 - (r - 0.5) * 2) * 255;
    green = 200;
    blue = red;
  } else {
    red = 255;
    green = r * 2 * 200;
    blue = r * 2 * 255;
  }
  // The clamp keeps rates outside 0 to 1 within a valid colour, and the cast drops the fraction,
  // as from 127.5 to 127.
  auto channel = [](double v) { return static_cast<int>(std::clamp(v, 0.0, 255.0)); };
  return {channel(red), channel(green), channel(blue)};
}

}  // namespace

std::string synergy_colour(double r) {
  auto c = synergy_rgb(r);
  return fmt::format("rgb({},{},{})", c.red, c.green, c.blue);
}

namespace {

// The most one cell takes but for its two titles: its text with every
// number at its longest.
constexpr std::size_t kIntBytes = 11;  // "-2147483648"
constexpr std::size_t kCellBytes = 160;
// Adds up the pieces of write_cell in its longer form, the grid's, without the titles. A new piece
// there must be counted here, or the writer could run past its room.
static_assert(kCellBytes >= std::string_view("<div role='cell' style='background:rgb(").size() +
                                3 * kIntBytes + 2 +
                                std::string_view(");text-align:center;padding:8px;'").size() +
                                std::string_view(" title='").size() + 3 + 2 + kIntBytes + 3 +
                                kIntBytes + std::string_view("%</div>").size());
// These two stand in place of a written cell, so grid_bytes can count kCellBytes for each cell
// whatever its kind.
static_assert(kCellBytes >= std::string_view(kGridSelf).size() &&
              kCellBytes >= std::string_view(kGridNever).size());

// Writes through a pointer into room reserved beforehand: a grid can hold
// tens of thousands of cells, and each append's bookkeeping was most of
// their cost.
struct Writer {
  char* at;
  void put(std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  void put(char c) { *at++ = c; }
  // No terminating zero is written; `ptr` is the place just after the last digit, where the next
  // piece goes.
  void put_int(int value) { at = std::to_chars(at, at + kIntBytes, value).ptr; }
};

// The titles are copied as they are, so they must be escaped already. They are used for the grid
// only.
void write_cell(Writer& w, double rate, SynergyCell kind, std::string_view title_row,
                std::string_view title_column) {
  auto c = synergy_rgb(rate);
  // The current rounding mode, to nearest with ties to even, as whole() rounds.
  int percent = static_cast<int>(std::nearbyint(rate * 100));
  w.put(kind == SynergyCell::kGrid ? "<div role='cell' style='background:rgb("
                                   : "<td style='background:rgb(");
  w.put_int(c.red);
  w.put(',');
  w.put_int(c.green);
  w.put(',');
  w.put_int(c.blue);
  w.put(");text-align:center;padding:8px;'");
  if (kind == SynergyCell::kGrid) {
    w.put(" title='");
    w.put(title_row);
    w.put(" + ");
    w.put(title_column);
    w.put(": ");
    w.put_int(percent);
    w.put("%'>");
  } else {
    w.put('>');
  }
  w.put_int(percent);
  w.put(kind == SynergyCell::kGrid ? "%</div>" : "%</td>");
}

}  // namespace

// Grows `out` by the most a cell can take, writes in place and cuts off what was not used.
void append_synergy_cell(std::string& out, double rate, SynergyCell kind,
                         std::string_view title_row, std::string_view title_column) {
  // An offset, not a pointer, because the resize may move the buffer.
  const auto start = out.size();
  out.resize(start + kCellBytes + title_row.size() + title_column.size());
  Writer w{out.data() + start};
  write_cell(w, rate, kind, title_row, title_column);
  out.resize(static_cast<std::size_t>(w.at - out.data()));
}

std::string synergy_percent(double rate) { return whole(rate * 100); }

namespace {

// No fewer bytes than the grid takes, with escaped names and first words.
std::size_t grid_bytes(const std::vector<std::string>& names,
                       const std::vector<std::string>& words) {
  const auto n = names.size();
  std::size_t all_names = 0, all_words = 0;
  for (std::size_t i = 0; i < n; ++i) {
    all_names += names[i].size();
    all_words += words[i].size();
  }
  // Per player a column header and a row, each with the name and the word.
  const std::size_t per_player = std::strlen(kGridHeaderOpen) + std::strlen(kGridRowOpen) +
                                 std::strlen(kGridRowLabelOpen) + 4 * std::strlen("'></div>");
  // Each name titles two cells of each row.
  return 2 * std::strlen("</div>") + n * (per_player + n * kCellBytes) + 2 * all_names +
         2 * all_words + n * 2 * all_names;
}

// The grid appended to `out`, whose one reservation leaves room for
// `after` bytes more.
void append_grid(std::string& out, const Synergy& synergy, std::size_t after) {
  const auto n = synergy.names.size();
  std::vector<std::string> names, words;
  names.reserve(n);
  words.reserve(n);
  for (const auto& name : synergy.names) {
    names.push_back(escape_html(name));
    words.push_back(escape_html(first_word(name)));
  }
  // Rendered ahead of the sizing, as its length depends on the digits of n.
  std::string open = kGridOpen.render({{"n", std::to_string(n)}});
  const auto start = out.size();
  // Reserved together with `after`, so that neither the resize below nor the caller's later
  // appends move the grid to a new buffer.
  out.reserve(start + open.size() + grid_bytes(names, words) + after);
  out.resize(start + open.size() + grid_bytes(names, words));
  Writer w{out.data() + start};
  w.put(open);
  for (std::size_t col = 0; col < n; ++col) {
    w.put(kGridHeaderOpen);
    w.put(names[col]);
    w.put("'>");
    w.put(words[col]);
    w.put("</div>");
  }
  // Closes the header row that kGridOpen began.
  w.put("</div>");
  for (std::size_t row = 0; row < n; ++row) {
    w.put(kGridRowOpen);
    w.put(kGridRowLabelOpen);
    w.put(names[row]);
    w.put("'>");
    w.put(words[row]);
    w.put("</div>");
    for (std::size_t col = 0; col < n; ++col) {
      // Tested before the rate, so a player's own cell is always the dark one.
      if (row == col) {
        w.put(kGridSelf);
      } else if (auto rate = synergy.rate(row, col)) {
        write_cell(w, *rate, SynergyCell::kGrid, names[row], names[col]);
      } else {
        w.put(kGridNever);
      }
    }
    w.put("</div>");
  }
  w.put("</div>");
  // Removes the slack that the upper bound left behind the last byte written.
  out.resize(static_cast<std::size_t>(w.at - out.data()));
}

}  // namespace

constexpr std::string_view kSynergyBoxOpen =
    R"html(<div class="synergy-box" tabindex="0" role="region" aria-label="Partner synergy grid (scrolls sideways)">)html";
constexpr std::string_view kSynergyBoxClose = "</div>";

std::string with_synergy_grid(std::string_view page, const Synergy& synergy) {
  const auto at = page.find(kSynergyGridMark);
  // A page without the mark comes back as an unchanged copy.
  if (at == std::string_view::npos) return std::string(page);
  const auto rest = page.substr(at + kSynergyGridMark.size());
  std::string out;
  out.append(page.substr(0, at));
  out.append(kSynergyBoxOpen);
  // Passes the size of all that is still to be appended, so the large buffer is allocated once.
  append_grid(out, synergy, kSynergyBoxClose.size() + rest.size());
  out.append(kSynergyBoxClose);
  out.append(rest);
  return out;
}

// Gives one value per match of the day, to line up with chart_labels. If a player has only 1520
// after the second of three matches, the result is 1500, 1520, 1520; an unknown name gives 1500
// throughout.
std::vector<double> Journey::values(const std::string& player) const {
  std::vector<double> out;
  double current = 1500.0;
  auto own = after.find(player);
  for (const auto& [id, time] : matches) {
    if (own != after.end()) {
      if (auto it = own->second.find(id); it != own->second.end()) current = it->second;
    }
    out.push_back(current);
  }
  return out;
}

// Matches keep the order in which their ids first appear, so the rows must come in match order.
// Ratings are filed by name: players of the same name share one line, and a later row for the same
// name and match replaces the earlier.
Journey journey_from(const std::vector<store::JourneyRow>& rows) {
  Journey j;
  std::unordered_map<std::int64_t, bool> seen;
  for (const auto& r : rows) {
    if (!seen[r.match_id]) {
      seen[r.match_id] = true;
      j.matches.emplace_back(r.match_id, r.time_str);
    }
    j.after[r.name][r.match_id] = r.rating_after;
    j.players.push_back(r.name);
  }
  std::ranges::sort(j.players);
  // unique() drops only neighbouring repeats, hence the sort before it.
  j.players.erase(std::unique(j.players.begin(), j.players.end()), j.players.end());
  return j;
}

std::string chart_labels(const Journey& journey) {
  std::string labels;
  for (const auto& [id, time] : journey.matches) {
    // The quote marks make even an empty time two bytes long, so the string is empty only before
    // the first label.
    if (!labels.empty()) labels += ',';
    labels += '"' + json_text(time) + '"';
  }
  return labels;
}

// The comma depends on what has been written so far, so `write` must not return an empty string.
std::string chart_values(const Journey& journey, const std::string& player,
                         std::string (*write)(double)) {
  std::string out;
  for (double v : journey.values(player)) {
    if (!out.empty()) out += ',';
    out += write(v);
  }
  return out;
}

ChartData build_chart_data_public(const std::vector<store::JourneyRow>& rows,
                                  const std::array<std::string_view, 8>& palette) {
  const auto journey = journey_from(rows);
  ChartData data;
  data.labels = chart_labels(journey);
  for (std::size_t i = 0; i < journey.players.size(); ++i) {
    const auto& name = journey.players[i];
    const auto values = chart_values(journey, name, one_decimal);
    // Colours go by the place in the sorted names and start over when they run out: with eight,
    // the ninth player has the first one's colour.
    const auto colour = palette[i % palette.size()];
    // Doubled braces stand for single ones in a fmt string. The comma after each dataset, the last
    // included, is allowed in a JavaScript array and adds no element.
    data.datasets += fmt::format(
        R"({{"label":"{}","data":[{}],"borderColor":"{}","backgroundColor":"{}","tension":0.3,"fill":false}},)",
        json_text(name), values, colour, colour);
  }
  return data;
}

namespace {

const Template kJourneyText(R"html(
        <div class="visually-hidden"><p>{{format}} rating after each match of the day:</p><ul>{{lines}}</ul></div>)html");
const Template kJourneyLine("<li>{{name}}: {{ratings}}</li>");
const Template kNoJourney(R"html(
        <p class="visually-hidden">No {{format}} matches on this date.</p>)html");

}  // namespace

std::string journey_text(const std::vector<store::JourneyRow>& rows, std::string_view format) {
  if (rows.empty()) {
    std::string lower(format);
    std::ranges::transform(lower, lower.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return kNoJourney.render({{"format", lower}});
  }
  const auto journey = journey_from(rows);
  std::string lines;
  for (const auto& name : journey.players) {
    // at() finds every name, because journey_from adds each one to `after` and `players` together.
    const auto& own = journey.after.at(name);
    std::string ratings;
    for (const auto& [id, time] : journey.matches) {
      auto it = own.find(id);
      // Unlike Journey::values, nothing is carried on: a match he did not play is left out of his
      // list.
      if (it == own.end()) continue;
      if (!ratings.empty()) ratings += ", ";
      ratings += whole(it->second);
    }
    kJourneyLine.render_to(lines, {{"name", name}, {"ratings", ratings}});
  }
  return kJourneyText.render({{"format", format}, {"lines", HtmlRef{lines}}});
}

std::string journey_charts_script(const ChartData& singles, const ChartData& doubles,
                                  bool only_with_data) {
  std::string out = "\n    <script>";
  // Must come before the charts, whose plugin lists use roomForPlot as soon as they are created.
  out += kRoomForPlot;
  auto chart = [&](const char* canvas, const char* title, const ChartData& d) {
    auto drawn = kChart.render({{"canvas", canvas},
                                {"labels", Html{d.labels}},
                                {"datasets", Html{d.datasets}},
                                {"title", title}});
    if (only_with_data) {
      kChartIfData.render_to(out, {{"labels", Html{d.labels}}, {"chart", Html{drawn}}});
    } else {
      out += drawn;
    }
  };
  // The page must have canvases with these two ids, and have loaded Chart.js before this script
  // runs.
  chart("singlesChart", "Singles Rating", singles);
  chart("doublesChart", "Doubles Rating", doubles);
  out += "\n    </script>";
  return out;
}

}  // namespace app
