// The stylesheet every page links at /contrast.css: darker shades of the
// colours whose text or button falls below 4.5:1, for readers whose
// browser asks for more contrast (or forces its own colours). The default
// look is untouched; a club that wants the darker shades for everyone
// starts the server with HIGH_CONTRAST=1.
#pragma once

#include <string>

#include "http/response.h"

namespace app {

// The rules inside `@media (prefers-contrast: more), (forced-colors:
// active)`, or, with `always`, in effect on every screen. A forced-colours
// block follows either way.
std::string contrast_stylesheet(bool always);

// GET /contrast.css: `stylesheet` as text/css. Pure; callable anywhere.
http::Response contrast_css(const std::string& stylesheet);

}  // namespace app
