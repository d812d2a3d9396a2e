/*
 * Reads one colour text into channels from 0 to 1, without state or exceptions. Names are looked
 * up in a table of hex texts, so they and "#" texts end in the same hex parser, while the rgb
 * forms go through a comma-separated number parser. A failure in any helper comes back unchanged
 * as an empty optional.
 */
#include "chart/colour.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

namespace chart {

namespace {

// Names must be lower case, as the text is lowered before the comparison, and each value must
// begin with '#', which is cut off unchecked. The four digits of "transparent" give alpha 0.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kNamed = {{
    {"transparent", "#0000"}, {"black", "#000000"}, {"white", "#ffffff"},   {"red", "#ff0000"},
    {"green", "#008000"},     {"blue", "#0000ff"},  {"yellow", "#ffff00"},  {"orange", "#ffa500"},
    {"purple", "#800080"},    {"gray", "#808080"},  {"grey", "#808080"},    {"silver", "#c0c0c0"},
    {"maroon", "#800000"},    {"olive", "#808000"}, {"lime", "#00ff00"},    {"aqua", "#00ffff"},
    {"teal", "#008080"},      {"navy", "#000080"},  {"fuchsia", "#ff00ff"}, {"pink", "#ffc0cb"},
}};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Colour> parse_hex(std::string_view digits) {
  const bool short_form = digits.size() == 3 || digits.size() == 4;
  if (!short_form && digits.size() != 6 && digits.size() != 8) return std::nullopt;
  const std::size_t width = short_form ? 1 : 2;
  // Alpha starts at 1, so forms without it are opaque. The accepted lengths give three or four
  // channels, which keeps the index within the array.
  std::array<double, 4> channel = {0, 0, 0, 1};
  for (std::size_t i = 0; i * width < digits.size(); ++i) {
    int value = 0;
    for (std::size_t j = 0; j < width; ++j) {
      int d = hex_digit(digits[i * width + j]);
      if (d < 0) return std::nullopt;
      value = value * 16 + d;
    }
    // A short digit stands for itself written twice: "8" is 8 * 17 = 136, the same as "88", and
    // "f" reaches the full 255.
    if (short_form) value *= 17;
    channel[i] = value / 255.0;
  }
  return Colour{channel[0], channel[1], channel[2], channel[3]};
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<double> number(std::string_view s) {
  s = trim(s);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be consumed, so "12px" fails. from_chars also reads "inf" and "nan", which
  // the last test refuses.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// "r, g, b" or "r, g, b, a" inside the parentheses.
std::optional<Colour> parse_function(std::string_view args, bool with_alpha) {
  std::array<double, 4> v = {0, 0, 0, 1};
  const std::size_t count = with_alpha ? 4 : 3;
  for (std::size_t i = 0; i < count; ++i) {
    auto comma = args.find(',');
    // A comma must be missing at the last channel and only there: "1, 2" fails at the second
    // value, and a fourth value in "rgb(" at the third.
    if ((comma == std::string_view::npos) != (i + 1 == count)) return std::nullopt;
    auto value = number(args.substr(0, comma));
    if (!value) return std::nullopt;
    const double high = i == 3 ? 1.0 : 255.0;
    if (*value < 0 || *value > high) return std::nullopt;
    v[i] = *value / high;
    args = comma == std::string_view::npos ? std::string_view() : args.substr(comma + 1);
  }
  return Colour{v[0], v[1], v[2], v[3]};
}

}  // namespace

std::optional<Colour> parse_colour(std::string_view text) {
  text = trim(text);
  if (text.starts_with('#')) return parse_hex(text.substr(1));
  std::string lower(text);
  for (auto& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const auto& [name, hex] : kNamed) {
    if (lower == name) return parse_hex(hex.substr(1));
  }
  for (bool with_alpha : {false, true}) {
    std::string_view prefix = with_alpha ? "rgba(" : "rgb(";
    // The bracket is part of the prefix, so "rgb(" cannot match a text that starts with "rgba(".
    if (std::string_view(lower).starts_with(prefix) && lower.back() == ')') {
      return parse_function(
          std::string_view(lower).substr(prefix.size(), lower.size() - prefix.size() - 1),
          with_alpha);
    }
  }
  return std::nullopt;
}

}  // namespace chart
