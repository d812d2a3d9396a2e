/*
 * Turns numbers and stored timestamps into the short texts that pages show. The signed writers
 * round or cut just as the unsigned ones do and only add the plus sign.
 */
#include "main/format.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "common/utf8.h"

namespace app {

std::string whole(double value) { return fmt::format("{:.0f}", value); }

std::string one_decimal(double value) { return fmt::format("{:.1f}", value); }

std::int32_t cut_i32(double value) {
  // NaN compares false with both limits below and would reach the cast, which is undefined for a
  // value outside the 32-bit range.
  if (std::isnan(value)) return 0;
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  if (value <= kMin) return std::numeric_limits<std::int32_t>::min();
  if (value >= kMax) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::string signed_cut(double value) {
  return fmt::format("{}{}", value >= 0 ? "+" : "", cut_i32(value));
}

// Adding 0.0 turns -0.0 into 0.0, which would otherwise print as "+-0".
std::string signed_whole(double value) {
  return value >= 0 ? fmt::format("+{:.0f}", value + 0.0) : whole(value);
}

std::string_view first16(std::string_view timestamp) {
  if (timestamp.size() <= 16) return timestamp;
  // Byte 16 is the first one dropped. If a two-byte character fills bytes 15 and 16, the cut moves
  // back to 15 and drops it whole.
  std::size_t end = 16;
  while (end > 0 && common::utf8::is_continuation(timestamp[end])) --end;
  return timestamp.substr(0, end);
}

std::string_view medal(std::size_t place) {
  switch (place) {
    case 1:
      return "🥇";
    case 2:
      return "🥈";
    case 3:
      return "🥉";
    default:
      return "";
  }
}

}  // namespace app
