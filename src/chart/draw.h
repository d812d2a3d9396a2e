// Draws a decoded line chart into a PNG with cairo, laid out as the chart
// library lays out the same description (title, legend, axes with "nice"
// ticks, the chart area), so that an e-mail's image matches the page's
// chart. Text is set in DejaVu Sans, the face the library's default
// families resolve to on Debian. Thread-safe: calls draw one at a time.
#pragma once

#include <string>

#include "chart/colour.h"
#include "chart/description.h"
#include "common/expected.h"

namespace chart {

inline constexpr int kMaxSide = 2000;

// The PNG bytes of `description` drawn `width` x `height` pixels on
// `background`, or why not: a side outside 1..kMaxSide, or cairo's failure
// (that it could not be opened included).
// The time taken grows with the area and the number of points, both
// bounded (kMaxSide, kMaxPoints).
common::Expected<std::string, std::string> draw_png(const Description& description, int width,
                                                    int height, const Colour& background);

}  // namespace chart
