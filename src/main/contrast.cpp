#include "main/contrast.h"

#include <string_view>

namespace app {

namespace {

constexpr std::string_view kMoreContrast =
    "@media (prefers-contrast: more), (forced-colors: active) {\n";

// Every shade below gives white text, or text on white, at least 4.5:1
// (the green of the Parts is 3.1:1, its red 4.5:1 at best). The templates'
// inline colours are met by attribute. A hovered button keeps white text:
// the shared hover rule's blue on these backgrounds is below 3:1.
constexpr std::string_view kRules = R"css(
    a:hover { color: #003594; }
    .btn-success { background: #1e7e34; }
    .btn-success:hover { background: #155724; color: white !important; }
    .btn-danger { background: #bd2130; }
    .btn-danger:hover { background: #a71d2a; color: white !important; }
    .rating-up { color: #1e7e34; }
    .rating-down { color: #bd2130; }
    .vs { color: #595959; }
    [style*="color:#28a745"], [style*="color: #28a745"] { color: #1e7e34 !important; }
    [style*="color:#dc3545"], [style*="color: #dc3545"] { color: #bd2130 !important; }
    [style*="color:#999"], [style*="color: #999"] { color: #595959 !important; }
)css";

// Forced colours drop every background, and with it the outline of a
// button that has no border.
constexpr std::string_view kForcedColours = R"css(
@media (forced-colors: active) {
    .btn { border: 2px solid ButtonText; }
}
)css";

}  // namespace

std::string contrast_stylesheet(bool always) {
  std::string css;
  if (!always) css += kMoreContrast;
  css += kRules;
  if (!always) css += "}\n";
  css += kForcedColours;
  return css;
}

http::Response contrast_css(const std::string& stylesheet) {
  http::Response res;
  res.content_type = "text/css; charset=utf-8";
  res.body = stylesheet;
  return res;
}

}  // namespace app
