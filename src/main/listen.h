// Where the server listens: LISTEN_ADDRESS and PORT. Unlike the other
// settings, a bad value is not replaced by the default: a server that took
// another address or port than the one asked for would be reachable where
// it should not be, or clash with a neighbour, without anybody noticing.
#pragma once

#include <cstdint>
#include <string>

#include "common/expected.h"

namespace app {

inline constexpr const char* kDefaultListenAddress = "0.0.0.0";
inline constexpr std::uint16_t kDefaultPort = 3000;

struct ListenEndpoint {
  std::string address = kDefaultListenAddress;  // canonical IP text (http/ip_address.h)
  std::uint16_t port = kDefaultPort;
};

// The endpoint from these texts (empty for unset: the default); the error is
// one line naming the variable and the value, such as
// "PORT '70000' is not a port number from 1 to 65535".
common::Expected<ListenEndpoint, std::string> listen_endpoint(const std::string& address,
                                                              const std::string& port);
// The same from LISTEN_ADDRESS and PORT, read now.
common::Expected<ListenEndpoint, std::string> listen_endpoint_from_environment();

// The address a person on this machine would type: "http://localhost:3000"
// for a wildcard or loopback address, else the address itself (an IPv6 one
// in brackets).
std::string base_url(const ListenEndpoint& endpoint);
// "0.0.0.0:3000", "[::1]:8080": the endpoint as a bind failure names it.
std::string endpoint_text(const ListenEndpoint& endpoint);

}  // namespace app
