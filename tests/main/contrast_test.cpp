#include "main/contrast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <regex>
#include <string>

#include "main/routes.h"
#include "main/shell.h"
#include "support/dispatch.h"

namespace {

// WCAG relative luminance of "#rrggbb".
double luminance(const std::string& hex) {
  auto channel = [&](int at) {
    double c = std::stoi(hex.substr(at, 2), nullptr, 16) / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

double ratio_to_white(const std::string& hex) { return 1.05 / (luminance(hex) + 0.05); }

// Every colour the stylesheet sets is text on white or the background of
// white text: each must reach 4.5:1 against white.
TEST(Contrast, EveryShadeReachesFourAndAHalfToOneAgainstWhite) {
  const std::string css = app::contrast_stylesheet(false);
  const std::regex shade("(color|background): (#[0-9a-fA-F]{6})[ ;]");  // declarations only
  int shades = 0;
  for (std::sregex_iterator it(css.begin(), css.end(), shade), end; it != end; ++it) {
    const std::string hex = (*it)[2];
    EXPECT_GE(ratio_to_white(hex), 4.5) << (*it)[0];
    ++shades;
  }
  EXPECT_GT(shades, 0);
  // The Parts' green, which the stylesheet replaces, would not.
  EXPECT_LT(ratio_to_white("#28a745"), 4.5);
}

TEST(Contrast, OnlyWhenAskedForUnlessAlwaysOn) {
  const std::string asked = app::contrast_stylesheet(false);
  const std::string always = app::contrast_stylesheet(true);
  EXPECT_EQ(asked.rfind("@media (prefers-contrast: more), (forced-colors: active) {", 0), 0u);
  EXPECT_EQ(always.find("prefers-contrast"), std::string::npos);
  EXPECT_NE(always.find(".btn-success { background: #1e7e34; }"), std::string::npos);
  // Both end with the forced-colours block, and the rules are the same.
  for (const auto& css : {asked, always}) {
    EXPECT_NE(
        css.find("@media (forced-colors: active) {\n    .btn { border: 2px solid ButtonText; }"),
        std::string::npos);
  }
  EXPECT_NE(asked.find(always.substr(0, always.find("\n@media"))), std::string::npos);
}

// The route serves the sheet the setting chose, and every shell page links
// it after its own rules, so that its shades win.
TEST(Contrast, TheRouteFollowsTheSettingAndPagesLinkIt) {
  for (bool on : {false, true}) {
    auto settings = std::make_shared<app::Settings>();
    settings->high_contrast = on;
    app::AppState state;
    state.settings = settings;
    const auto router = app::build_router(state);
    http::Request req;
    req.method = "GET";
    req.target = "/contrast.css";
    req.host = "localhost";
    auto res = testing_support::dispatch(router, req);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.content_type, "text/css; charset=utf-8");
    EXPECT_EQ(res.body, app::contrast_stylesheet(on));
  }
  const auto page = app::render_page({.title = "t", .extra_style = ".x { color: red; }"});
  EXPECT_LT(page.find(".x { color: red; }</style>"),
            page.find("<link rel=\"stylesheet\" href=\"/contrast.css\">"));
}

}  // namespace
