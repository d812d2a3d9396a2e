/*
 * Turns the two listening settings into a checked endpoint, and an endpoint back into text for
 * people. An unset variable and an empty one are treated alike and leave the default in place. The
 * address is checked before the port, so when both are bad the error names the address.
 */
#include "main/listen.h"

#include <charconv>
#include <cstdlib>

#include "http/ip_address.h"

namespace app {

namespace {

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

bool is_loopback_or_wildcard(const std::string& ip) {
  return ip == "0.0.0.0" || ip == "::" || ip == "::1" || ip.starts_with("127.");
}

// Only IPv6 text contains a colon; the brackets keep its colons apart from the one before the
// port.
std::string host_text(const std::string& ip) {
  return ip.find(':') == std::string::npos ? ip : "[" + ip + "]";
}

}  // namespace

common::Expected<ListenEndpoint, std::string> listen_endpoint(const std::string& address,
                                                              const std::string& port) {
  ListenEndpoint endpoint;
  if (!address.empty()) {
    auto ip = http::canonical_ip(address);
    if (!ip) {
      return common::Unexpected{"LISTEN_ADDRESS '" + address + "' is not an IPv4 or IPv6 address"};
    }
    endpoint.address = std::move(*ip);
  }
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is no digit, so "80x" would pass as 80 without
    // the check of `end`. "70000" fits in `value` and is refused by the range.
    if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
      return common::Unexpected{"PORT '" + port + "' is not a port number from 1 to 65535"};
    }
    endpoint.port = static_cast<std::uint16_t>(value);
  }
  return endpoint;
}

common::Expected<ListenEndpoint, std::string> listen_endpoint_from_environment() {
  return listen_endpoint(env_text("LISTEN_ADDRESS"), env_text("PORT"));
}

std::string base_url(const ListenEndpoint& endpoint) {
  const std::string host =
      is_loopback_or_wildcard(endpoint.address) ? "localhost" : host_text(endpoint.address);
  return "http://" + host + ":" + std::to_string(endpoint.port);
}

std::string endpoint_text(const ListenEndpoint& endpoint) {
  return host_text(endpoint.address) + ":" + std::to_string(endpoint.port);
}

}  // namespace app
