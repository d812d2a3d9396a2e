// A line chart's description in the chart library's configuration format
// (JSON: type, data.labels, data.datasets, options.plugins.title/legend,
// options.scales.x/y), decoded into typed values within fixed bounds.
// Members the drawer has no use for (responsive, animation, ...) are
// ignored; a member it uses with a value of the wrong kind is an error.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chart/colour.h"
#include "common/expected.h"

namespace chart {

inline constexpr std::size_t kMaxDescriptionBytes = 16 * 1024;
inline constexpr std::size_t kMaxDatasets = 64;
// Values of all datasets together, and labels.
inline constexpr std::size_t kMaxPoints = 10'000;

// The library's defaults, so that a description draws as it does there.
inline constexpr double kDefaultFontSize = 12;
inline const Colour kDefaultDatasetColour{0, 0, 0, 0.1};

struct Dataset {
  std::string label;
  std::vector<double> data;  // finite numbers only
  Colour border = kDefaultDatasetColour;
  Colour background = kDefaultDatasetColour;
  bool fill = false;   // to the value 0, or the chart's edge beyond it
  double tension = 0;  // 0 straight segments; up to 1
  double border_width = 3;
};

struct Text {
  bool display = false;
  std::string text;
  double font_size = kDefaultFontSize;
};

struct Axis {
  bool display = true;
  Text title;
  bool begin_at_zero = false;
};

enum class LegendPosition { kTop, kBottom };

struct Legend {
  bool display = true;
  LegendPosition position = LegendPosition::kTop;
  double box_width = 40;
  double font_size = kDefaultFontSize;
};

struct Description {
  std::vector<std::string> labels;
  std::vector<Dataset> datasets;
  Text title;  // shown bold when displayed
  Legend legend;
  Axis x;
  Axis y;
};

// The bounds of a description. Within the bytes, values written as short as
// "1," stay below the points; the bounds hold apart all the same.
struct Limits {
  std::size_t bytes = kMaxDescriptionBytes;
  std::size_t datasets = kMaxDatasets;
  std::size_t points = kMaxPoints;
};

// The description in `json`, or a short reason (one line, for a 400) when
// it is longer than the limit's bytes, does not parse, is not a line chart,
// has more datasets, points or labels than the limits, holds a non-number
// (or a number beyond a double) in a dataset's data, or an unknown colour.
common::Expected<Description, std::string> decode_description(std::string_view json,
                                                              const Limits& limits = {});

}  // namespace chart
