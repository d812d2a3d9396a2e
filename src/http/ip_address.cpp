/*
 * Parses the text into a binary address and prints that back, so that different spellings of one
 * address come out alike.
 */
#include "http/ip_address.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace http {

std::optional<std::string> canonical_ip(std::string_view text) {
  // Longest IPv6 text with an embedded IPv4 part, with room for the NUL.
  constexpr std::size_t kMaxText = INET6_ADDRSTRLEN;
  // An embedded NUL would end the text early for inet_pton, and whatever followed it would go
  // unnoticed.
  if (text.empty() || text.size() >= kMaxText || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::array<char, kMaxText> input{};
  std::memcpy(input.data(), text.data(), text.size());
  std::array<char, kMaxText> out{};

  in_addr v4{};
  if (inet_pton(AF_INET, input.data(), &v4) == 1) {
    inet_ntop(AF_INET, &v4, out.data(), out.size());
    return std::string(out.data());
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, input.data(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
    inet_ntop(AF_INET, &v4, out.data(), out.size());
  } else {
    inet_ntop(AF_INET6, &v6, out.data(), out.size());
  }
  return std::string(out.data());
}

}  // namespace http
