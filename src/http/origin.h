// Where a request comes from, as the browser tells it.
//
// Browsers mark what another site makes them send: `Sec-Fetch-Site:
// cross-site`, and an `Origin` header on every form post. A request is
// cross-site when either says so: Sec-Fetch-Site is "cross-site", or an
// Origin is present that is not the request's own Host and port ("null",
// another scheme than http or https, or an origin that does not parse
// counts as foreign). Requests with neither header, as scripts and curl
// send them, are not cross-site. An empty header counts as absent.
#pragma once

#include <string_view>

#include "http/request.h"

namespace http {

bool is_cross_site(std::string_view sec_fetch_site, std::string_view origin, std::string_view host);
bool is_cross_site(const Request& req);

// True when the absolute URL `url` (a Referer, say) has the origin of
// `host`, the request's Host header.
bool is_same_origin_url(std::string_view url, std::string_view host);

}  // namespace http
