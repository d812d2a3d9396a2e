// IP addresses as text: one spelling per address, so that two texts of the
// same address compare equal (a throttle keyed by them cannot be dodged by
// writing an address another way).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

// The address in its canonical form: dotted IPv4 for an IPv4 address (an
// IPv4-mapped IPv6 address included), otherwise RFC 5952 IPv6 text. None
// for anything else: a host name, a port, brackets, white space, a zone.
std::optional<std::string> canonical_ip(std::string_view text);

}  // namespace http
