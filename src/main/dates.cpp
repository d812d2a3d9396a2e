/*
 * Converts between calendar days and their ten-character text, and steps to the days on either
 * side. Both writing and stepping keep to years of four digits, the range the parser can read
 * back.
 */
#include "main/dates.h"

#include <fmt/format.h>

#include <ctime>

namespace app {

namespace {

using std::chrono::year_month_day;

constexpr int kFirstYear = 0;
constexpr int kLastYear = 9999;

bool writable(year_month_day date) {
  int y = static_cast<int>(date.year());
  return date.ok() && y >= kFirstYear && y <= kLastYear;
}

// Has no overflow check: callers pass at most four characters. Empty text would give 0.
std::optional<int> digits(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

year_month_day today_local() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  return year_month_day{std::chrono::year{local.tm_year + 1900},
                        std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                        std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

std::optional<year_month_day> parse_ymd(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto y = digits(text.substr(0, 4));
  auto m = digits(text.substr(5, 2));
  auto d = digits(text.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  year_month_day date{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                      std::chrono::day{static_cast<unsigned>(*d)}};
  // Digits alone allow 2023-02-29 or month 13; ok() refuses them.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string format_ymd(year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

Neighbours neighbours(year_month_day date) {
  auto shifted = [&](int days) {
    // Going through sys_days carries over month ends: the day before 2024-03-01 is 2024-02-29.
    year_month_day other{std::chrono::sys_days{date} + std::chrono::days{days}};
    return format_ymd(writable(other) ? other : date);
  };
  return {shifted(-1), shifted(1)};
}

}  // namespace app
