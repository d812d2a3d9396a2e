// CSS colour texts of the kinds chart descriptions use: "#rgb", "#rgba",
// "#rrggbb", "#rrggbbaa", "rgb(r, g, b)", "rgba(r, g, b, a)" and a few
// names ("white", "transparent", ...). Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string_view>

namespace chart {

// Channels from 0 to 1, not premultiplied.
struct Colour {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  bool operator==(const Colour&) const = default;
};

// None for a text that is not one of the forms above, or whose channels lie
// outside 0-255 (alpha 0-1).
std::optional<Colour> parse_colour(std::string_view text);

}  // namespace chart
