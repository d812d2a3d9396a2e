/*
 * Turns an open CSV stream into typed records, where each data record read becomes either a row or
 * a refusal with its line number. read_players and read_matches supply the column names and a
 * callable that fills one record, while read_file owns the loop, the header checks and the sorting
 * of results. When the stream fails midway, rows already gathered stay beside the error, so
 * callers must test `unreadable` before using them. Match times pass through day-number
 * arithmetic, which lets an offset carry over day, month and year borders.
 */
#include "main/csv_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>

#include "csv/reader.h"
#include "csv/writer.h"

namespace app {

namespace {

// Fails when fewer than n characters remain, so callers may probe past the end of the text. On a
// bad character `out` keeps a partial value and must not be used.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end: 2024-02-29 belongs to
  // year 2023 here.
  y -= m <= 2;
  // Rounds down for negative years too. January of year 0 has become y = -1, and plain division
  // would put it in era 0 instead of -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 and February month 11. The unsigned sum with -3 wraps around to the right
  // value, and (153 * 1 + 2) / 5 = 31 is the day on which April starts.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the era is 4 and doe 135080, so 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, with the same March-based years and 400-year eras. Day 0 gives
// era 4, yoe 369, doy 306 and mp 10, hence January 1, and the year gains one for January and
// February: 1970.
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this leaves
  // 145999 and year 399; without it the division would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// The month must already be 1 to 12, as it indexes the table. By the century rule 2000 has a 29
// February and 1900 has none.
unsigned days_in_month(int y, int m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// A value as a reason quotes it: at most 60 bytes (whole characters), no
// control characters.
std::string shown(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    // The limit is tested only where a character starts, since bytes of the form 10xxxxxx continue
    // one. A two-byte character begun as byte 60 is therefore finished at 61 before the dots are
    // added.
    if (out.size() >= 60 && (c & 0xC0) != 0x80) {
      out += "...";
      break;
    }
    out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  }
  return out;
}

// The result still points into the caller's memory, so that text must outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string header_name(std::string_view field) {
  std::string name(trim(csv::restore_text(field)));
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes of UTF-8 text can be as plain char.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

// The reading shared by both kinds: header, then each record checked for
// its shape, and `take(record, columns)` for the rest, which answers a
// refusal reason or none.
template <class T, class Take>
ImportFile<T> read_file(std::FILE* in, std::initializer_list<std::string_view> required,
                        std::initializer_list<std::string_view> optional, Take take) {
  ImportFile<T> file;
  csv::Reader reader(in);
  csv::Record record;
  auto stop = [&](csv::Next why) {
    switch (why) {
      case csv::Next::kTooLong:
        file.unreadable = fmt::format("line {} is longer than {} bytes: not a CSV file",
                                      reader.line(), csv::Reader::kMaxRecordBytes);
        break;
      case csv::Next::kBinary:
        file.unreadable = fmt::format("line {} holds a NUL byte: not a text file", reader.line());
        break;
      case csv::Next::kReadError:
        file.unreadable = fmt::format("the file cannot be read after line {}", reader.line());
        break;
      default:
        break;
    }
  };
  auto first = reader.next(record);
  if (first == csv::Next::kEnd) {
    file.unreadable = "the file is empty: it needs a header row";
    return file;
  }
  if (first != csv::Next::kRecord) {
    stop(first);
    return file;
  }
  // Without column names no later record can be interpreted, so a fault here ends the whole file,
  // while the same fault in a data record refuses just that line.
  if (record.fault) {
    file.unreadable = "the header row (line " + std::to_string(record.line) + ") is " +
                      (*record.fault == "not UTF-8" ? "not UTF-8" : "unreadable: " + *record.fault);
    return file;
  }
  // std::less<> allows lookups by string_view without building a string each time.
  std::map<std::string, std::size_t, std::less<>> columns;
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    // emplace keeps the first entry, so of two columns with the same name the left one is read.
    columns.emplace(header_name(record.fields[i]), i);
  }
  for (auto name : required) {
    if (!columns.contains(name)) {
      file.unreadable = "the header row lacks the column \"" + std::string(name) + "\"";
      return file;
    }
  }
  (void)optional;
  // Kept aside because the loop reuses `record`, which overwrites the header.
  const std::size_t width = record.fields.size();
  for (;;) {
    auto next = reader.next(record);
    if (next == csv::Next::kEnd) break;
    if (next != csv::Next::kRecord) {
      stop(next);
      break;
    }
    auto refuse = [&](std::string reason) {
      file.refused.push_back({record.line, std::move(reason)});
    };
    if (record.fault) {
      refuse(*record.fault);
      continue;
    }
    // This check also keeps the lookup in `cell` within bounds, since column positions come from
    // the header and are below `width`.
    if (record.fields.size() != width) {
      refuse(fmt::format("{} fields where the header has {}", record.fields.size(), width));
      continue;
    }
    T row{};
    row.line = record.line;
    // A column the header lacks reads as an empty cell, which is how optional columns may be left
    // out. The view borrows from the current record, so `take` must copy what it keeps.
    auto cell = [&](std::string_view name) -> std::string_view {
      auto it = columns.find(name);
      return it == columns.end() ? std::string_view() : std::string_view(record.fields[it->second]);
    };
    // A refused row is dropped here even if `take` had filled part of it.
    if (auto reason = take(cell, row)) {
      refuse(std::move(*reason));
      continue;
    }
    file.rows.push_back(std::move(row));
  }
  return file;
}

template <class Cell>
std::optional<std::string> optional_rating(Cell& cell, std::string_view column,
                                           std::optional<double>& out) {
  auto text = trim(cell(column));
  // An empty cell or absent column is no error: `out` stays unset.
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "1200x", and isfinite refuses "inf" and "nan",
  // which from_chars accepts as numbers.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return fmt::format("{} \"{}\" is not a number", column, shown(text));
  }
  out = value;
  return std::nullopt;
}

template <class Cell>
std::optional<std::string> score(Cell& cell, std::string_view column, std::int32_t& out) {
  auto text = trim(cell(column));
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // "21.5" stops at the point and is refused, and so is 3000000000, which does not fit 32 bits.
  // "-1" does parse and gets its own message below.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return fmt::format("{} \"{}\" is not a whole number", column, shown(text));
  }
  if (out < 0) return fmt::format("{} {} is negative", column, out);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> utc_timestamp(std::string_view text) {
  text = trim(text);
  int year, month, day, hour, minute, second = 0;
  // The length test stands before the direct indexing of `text`, which reaches position 13; the
  // digits calls check their own bounds.
  if (!digits(text, 0, 4, year) || text.size() < 16 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute)) {
    return std::nullopt;
  }
  std::size_t pos = 16;
  if (pos < text.size() && text[pos] == ':') {
    if (!digits(text, pos + 1, 2, second)) return std::nullopt;
    pos += 3;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
      std::size_t start = ++pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
      if (pos == start) return std::nullopt;
    }
  }
  // The month is tested before the day because days_in_month indexes its table by it. A leap
  // second (:60) is refused.
  if (month < 1 || month > 12 || day < 1 || day > static_cast<int>(days_in_month(year, month)) ||
      hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  int offset_minutes = 0;
  std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone == "z") {
  } else if (!zone.empty()) {
    int sign = zone[0] == '+' ? 1 : zone[0] == '-' ? -1 : 0;
    int oh = 0, om = 0;
    if (sign == 0 || !digits(zone, 1, 2, oh)) return std::nullopt;
    // The digits calls in these conditions fill `om`, so the branches have nothing left to do. A
    // zone of length 3 is "+HH" with no minutes, and other shapes are refused.
    if (zone.size() == 6 && zone[3] == ':' && digits(zone, 4, 2, om)) {
    } else if (zone.size() == 5 && digits(zone, 3, 2, om)) {
    } else if (zone.size() != 3) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    // The sign covers the minutes as well: -03:30 is -210.
    offset_minutes = sign * (oh * 60 + om);
  }
  // UTC is local time minus the offset, and the result may land on another day: 2024-05-01 00:30
  // at +02:00 is 2024-04-30 22:30.
  std::int64_t minutes =
      days_from_civil(year, month, day) * 1440 + hour * 60 + minute - offset_minutes;
  // Rounds down before 1970 as well, so that in_day stays 0 to 1439. Minute -1 gives day -1 and
  // in_day 1439, which is 1969-12-31 23:59.
  std::int64_t days = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
  std::int64_t in_day = minutes - days * 1440;
  int y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  // The offset can push the year out of four digits: 0000-01-01 00:30 at +01:00 falls in year -1.
  if (y < 0 || y > 9999) return std::nullopt;
  // Offsets are whole minutes, so the seconds pass through unchanged.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, m, d, in_day / 60, in_day % 60,
                     second);
}

ImportFile<store::ImportedPlayer> read_players(std::FILE* in) {
  return read_file<store::ImportedPlayer>(
      in, {"name"}, {"email", "singles_start", "doubles_start"},
      [&](auto& cell, store::ImportedPlayer& p) -> std::optional<std::string> {
        p.name = std::string(csv::restore_text(cell("name")));
        if (p.name.empty()) return "the name is empty";
        auto email = trim(csv::restore_text(cell("email")));
        if (!email.empty()) p.email = std::string(email);
        if (auto bad = optional_rating(cell, "singles_start", p.singles_start)) return bad;
        if (auto bad = optional_rating(cell, "doubles_start", p.doubles_start)) return bad;
        return std::nullopt;
      });
}

ImportFile<store::ImportedMatch> read_matches(std::FILE* in) {
  return read_file<store::ImportedMatch>(
      in, {"time", "type", "team1_player1", "team2_player1", "team1_score", "team2_score"},
      {"team1_player2", "team2_player2"},
      [](auto& cell, store::ImportedMatch& m) -> std::optional<std::string> {
        auto time = cell("time");
        auto at = utc_timestamp(csv::restore_text(time));
        if (!at) {
          return fmt::format(
              "time \"{}\" is not an ISO 8601 date and time (such as 2024-05-01 18:30)",
              shown(time));
        }
        m.played_at = std::move(*at);
        m.match_type = std::string(trim(csv::restore_text(cell("type"))));
        if (m.match_type != "singles" && m.match_type != "doubles") {
          return fmt::format("unknown match type \"{}\" (singles or doubles)", shown(m.match_type));
        }
        bool doubles = m.match_type == "doubles";
        for (int team : {1, 2}) {
          auto& side = team == 1 ? m.team1 : m.team2;
          for (int seat : {1, 2}) {
            auto column = fmt::format("team{}_player{}", team, seat);
            std::string name(csv::restore_text(cell(column)));
            // A second player in a singles match is refused rather than ignored, since the type or
            // the name must be wrong.
            if (seat == 2 && !doubles) {
              if (!name.empty())
                return "a singles match has one player a side: " + column + " must be empty";
              continue;
            }
            if (name.empty()) {
              return seat == 1
                         ? column + " is empty"
                         : "a doubles match needs two players a side: " + column + " is empty";
            }
            side.push_back(std::move(name));
          }
        }
        // Compares every pair across both sides, so a name is caught whether it repeats within a
        // team or against the other. The comparison is exact: "Ann" and "ann" count as two
        // players.
        std::vector<std::string> all = m.team1;
        all.insert(all.end(), m.team2.begin(), m.team2.end());
        for (std::size_t i = 0; i < all.size(); ++i) {
          for (std::size_t j = i + 1; j < all.size(); ++j) {
            if (all[i] == all[j]) return "\"" + shown(all[i]) + "\" plays twice in this match";
          }
        }
        if (auto bad = score(cell, "team1_score", m.team1_score)) return bad;
        if (auto bad = score(cell, "team2_score", m.team2_score)) return bad;
        if (m.team1_score == m.team2_score) return "the scores are equal: a match needs a winner";
        return std::nullopt;
      });
}

}  // namespace app
