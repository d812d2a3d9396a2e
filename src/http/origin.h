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

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace http {

bool is_cross_site(std::string_view sec_fetch_site, std::string_view origin, std::string_view host);
bool is_cross_site(const Request& req);

// True when the absolute URL `url` (a Referer, say) has the origin of
// `host`, the request's Host header.
bool is_same_origin_url(std::string_view url, std::string_view host);

// The names this server answers to. A page of another site whose name was
// made to resolve to this server (DNS rebinding) is same-origin to itself,
// so the origin checks pass it; only its Host, a name listed nowhere here,
// gives it away. A Host is allowed when it is empty (HTTP/1.0 may send
// none), an IP literal (IPv4, or IPv6 in brackets: a browser sends one only
// for an address it was given, which no rebinding changes), or a listed
// name, compared without regard to case or a trailing dot. An entry with a
// port allows only that port, one without every port. Immutable; safe to
// share between threads.
class AllowedHosts {
 public:
  // Entries that are not valid_entry are left out.
  explicit AllowedHosts(const std::vector<std::string>& entries);

  // "name" or "name:port", the name of letters, digits, '-', '.' and '_'.
  static bool valid_entry(std::string_view entry);

  bool allows(std::string_view host) const;

 private:
  struct Entry {
    std::string name;  // lower case, no trailing dot
    std::optional<unsigned> port;
  };
  std::vector<Entry> entries_;
};

}  // namespace http
