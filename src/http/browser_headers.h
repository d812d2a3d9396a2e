// The headers every answer carries so that browsers handle it safely: no
// content-type sniffing, no Referer sent to other sites, and no framing by
// other pages unless the answer is marked frameable.
#pragma once

#include "http/response.h"

namespace http {

// Adds X-Content-Type-Options: nosniff, Referrer-Policy: same-origin and,
// unless res.frameable, X-Frame-Options: DENY. A header the handler set
// itself is kept.
void add_browser_headers(Response& res);

}  // namespace http
