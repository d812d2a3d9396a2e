// The frame every page but the public daily page shares: the stylesheet,
// the navigation bar and the document skeleton.
#pragma once

#include <string>
#include <string_view>

#include "main/html.h"

namespace app {

extern const std::string_view COMMON_STYLE;
extern const std::string_view NAV_BAR;

struct Page {
  std::string_view title{};            // the whole <title>, escaped here
  std::string_view container_style{};  // inline style of the container; empty for none
  std::string_view extra_style{};      // the page's own rules, after COMMON_STYLE
  // Where the head loads the chart library from (the handler's
  // settings.chart_library_cdn); empty for a page without a chart.
  std::string_view chart_library_cdn{};
  Html content{};          // inside the container: heading, NAV_BAR, body
  Html after_container{};  // e.g. the script that draws a chart
};

std::string render_page(const Page& page);

// NAV_BAR as a fragment for a page template's {{nav}}.
const Html& nav_bar();

}  // namespace app
