// Calendar dates written "%Y-%m-%d", for the daily pages.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// Today by the server's local clock and time zone.
std::chrono::year_month_day today_local();

// Exactly four digits, '-', two digits, '-', two digits, naming a real day
// of the years 0000 to 9999; anything else (also trailing text) is no date.
std::optional<std::chrono::year_month_day> parse_ymd(std::string_view text);

// "YYYY-MM-DD"; only for the years 0000 to 9999.
std::string format_ymd(std::chrono::year_month_day date);

// The days around `date`. A neighbour outside the years 0000 to 9999 is
// given as `date` itself, so that no link leaves the writable range.
struct Neighbours {
  std::string previous;
  std::string next;
};
Neighbours neighbours(std::chrono::year_month_day date);

}  // namespace app
