// The frame every page but the public daily page shares: the stylesheet,
// the navigation bar and the document skeleton. The skeleton links
// /contrast.css (main/contrast.h) after the page's own rules, wraps the
// container in the page's <main> landmark, and NAV_BAR wraps the bar in a
// <nav>: wrappers without a style of their own, so nothing moves on screen.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "main/html.h"

namespace app {

extern const std::string_view COMMON_STYLE;
extern const std::string_view NAV_BAR;

// What the navigation bar shows of the organiser's login: nothing without
// an organiser password; logged out, a "Log in" link that leads back to
// `next` (a path on this server); logged in, a "Log out" button.
struct LoginState {
  enum class Kind { kNone, kLoggedOut, kLoggedIn };
  Kind kind = Kind::kNone;
  std::string next;  // logged_out only

  static LoginState logged_out(std::string next) { return {Kind::kLoggedOut, std::move(next)}; }
  static LoginState logged_in() { return {Kind::kLoggedIn, {}}; }
};

struct Page {
  std::string_view title{};            // the whole <title>, escaped here
  std::string_view container_style{};  // inline style of the container; empty for none
  std::string_view extra_style{};      // the page's own rules, after COMMON_STYLE
  // Where the head loads the chart library from (the handler's
  // settings.chart_library_cdn, empty for this server); none for a page
  // without a chart.
  std::optional<std::string_view> chart_library_cdn{};
  Html content{};          // inside the container: heading, NAV_BAR, body
  Html after_container{};  // e.g. the script that draws a chart
};

std::string render_page(const Page& page);

// False only for a member who is not logged in while an organiser password
// is set: there each organiser control gives way to log_in_to_record, so
// that nobody fills a form only to meet the login after it.
bool shows_controls(const LoginState& login);
// "Log in to record": a link to the login page that leads back to `next`,
// by default the page's own target (escaped and encoded here); `style` is
// the link's inline style, empty for none.
Html log_in_to_record(const LoginState& login, std::string_view classes = "btn",
                      std::string_view style = {});
Html log_in_to_record_for(std::string_view next, std::string_view classes = "btn",
                          std::string_view style = {});
// The inline style of a "Log in to record" that stands for a full-width
// form button.
inline constexpr std::string_view kWideLogIn =
    "display: block; box-sizing: border-box; width: 100%; padding: 14px; text-align: center;";

// The navigation bar for a page template's {{nav}}: NAV_BAR, with the
// login control before "Record Match" (which stays last: on a phone it is
// pinned to the bar's end) unless `login` is none; logged out, "Record
// Match" is a "Log in to record" that leads to the form after the login.
Html nav_bar(const LoginState& login);

}  // namespace app
