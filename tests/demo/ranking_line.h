#pragma once

#include <cctype>
#include <optional>
#include <string_view>

namespace simple_demo::testing_support {

// The place of a leaderboard line "  {place}. {First} {Last} - {d.d} (RD: {d.d})", or
// nothing when the line has another shape. (Hand-written: std::regex trips g++ 12's
// uninitialised-use warning under the sanitizers.)
inline std::optional<int> ranking_place(std::string_view line) {
  auto take = [&line](std::string_view text) {
    if (!line.starts_with(text)) return false;
    line.remove_prefix(text.size());
    return true;
  };
  auto take_while = [&line](auto accepted) {
    std::size_t n = 0;
    while (n < line.size() && accepted(static_cast<unsigned char>(line[n]))) ++n;
    line.remove_prefix(n);
    return n > 0;
  };
  auto letter = [](unsigned char c) { return std::isalpha(c) != 0; };
  auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
  auto one_decimal = [&] {
    if (!take_while(digit) || !take(".") || line.empty() || !digit(line[0])) return false;
    line.remove_prefix(1);
    return true;
  };

  if (!take("  ") || line.empty() || line[0] < '1' || line[0] > '5') return std::nullopt;
  const int place = line[0] - '0';
  line.remove_prefix(1);
  const bool ok = take(". ") && take_while(letter) && take(" ") && take_while(letter) &&
                  take(" - ") && one_decimal() && take(" (RD: ") && one_decimal() && take(")") &&
                  line.empty();
  return ok ? std::optional<int>(place) : std::nullopt;
}

}  // namespace simple_demo::testing_support
