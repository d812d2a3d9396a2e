/*
 * Compares the host and port that a URL or an Origin names with those of the Host header, and
 * checks a Host against a list of names. Both paths split the text with parse_authority, which
 * refuses user info and malformed ports, and what does not parse counts as no match. Ports are
 * compared after the scheme's default is filled in, names without regard to case. The list is
 * normalised once, when it is built, and each Host is brought to the same form before the lookup.
 */
#include "http/origin.h"

#include <charconv>
#include <optional>

#include "http/ascii.h"
#include "http/ip_address.h"

namespace http {

namespace {

// The host is a view into the parsed text, which must outlive this.
struct Authority {
  std::string_view host;
  std::optional<unsigned> port;  // none when not written
};

// "host", "host:port", "[v6]" or "[v6]:port"; no user info. An empty port
// ("host:") is the scheme's default, as URLs have it.
std::optional<Authority> parse_authority(std::string_view text) {
  if (text.empty() || text.find('@') != std::string_view::npos) return std::nullopt;
  Authority out;
  std::string_view rest;
  if (text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay part of the host, so "[::1]" can still be told from a name.
    out.host = text.substr(0, close + 1);
    rest = text.substr(close + 1);
  } else {
    // The first colon ends the host, so IPv6 text without brackets fails: "::1" leaves an empty
    // host, "fe80::1" a port that is no number.
    auto colon = text.find(':');
    out.host = text.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (out.host.empty()) return std::nullopt;
  if (rest.empty()) return out;
  if (rest.front() != ':') return std::nullopt;
  rest.remove_prefix(1);
  if (rest.empty()) return out;
  unsigned port = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  // The end test refuses trailing characters such as "80x", and a sign fails because the target is
  // unsigned.
  if (ec != std::errc() || end != rest.data() + rest.size() || port > 65535) return std::nullopt;
  out.port = port;
  return out;
}

// The scheme's default port, or none for a scheme this server is never behind.
std::optional<unsigned> default_port(std::string_view scheme) {
  if (iequals(scheme, "http")) return 80;
  if (iequals(scheme, "https")) return 443;
  return std::nullopt;
}

// Whether `url` ("scheme://authority" and, unless `origin_only`, an
// optional path, query or fragment) names the same host and port as the
// Host header `host`. A Host without a port was reached on the scheme's
// default port.
bool matches_host(std::string_view url, std::string_view host, bool origin_only) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  auto scheme_port = default_port(url.substr(0, sep));
  if (!scheme_port) return false;
  auto rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  if (end != std::string_view::npos) {
    // An Origin header carries no path, so even a trailing slash makes it a mismatch.
    if (origin_only) return false;
    rest = rest.substr(0, end);
  }
  auto from = parse_authority(rest);
  auto own = parse_authority(host);
  if (!from || !own) return false;
  return iequals(from->host, own->host) &&
         from->port.value_or(*scheme_port) == own->port.value_or(*scheme_port);
}

std::string lower_name(std::string_view name) {
  // The size test keeps a lone "." from becoming an empty name.
  if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
  std::string out(name);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_ip_literal(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    auto inner = host.substr(1, host.size() - 2);
    return inner.find(':') != std::string_view::npos && canonical_ip(inner).has_value();
  }
  return host.find(':') == std::string_view::npos && canonical_ip(host).has_value();
}

}  // namespace

AllowedHosts::AllowedHosts(const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    if (!valid_entry(entry)) continue;
    // valid_entry has just parsed the same text, so the authority is present here.
    auto authority = parse_authority(entry);
    entries_.push_back({lower_name(authority->host), authority->port});
  }
}

bool AllowedHosts::valid_entry(std::string_view entry) {
  auto authority = parse_authority(entry);
  // A bracketed IPv6 address is refused as an entry, since brackets and colons are not name
  // characters.
  return authority && is_name(authority->host);
}

bool AllowedHosts::allows(std::string_view host) const {
  if (host.empty()) return true;
  auto authority = parse_authority(host);
  if (!authority) return false;
  if (is_ip_literal(authority->host)) return true;
  if (!is_name(authority->host)) return false;
  const std::string name = lower_name(authority->host);
  for (const auto& entry : entries_) {
    // A Host without a port does not match an entry that has one: "a.example" fails against
    // "a.example:8080".
    if (entry.name == name && (!entry.port || entry.port == authority->port)) return true;
  }
  return false;
}

bool is_cross_site(std::string_view sec_fetch_site, std::string_view origin,
                   std::string_view host) {
  // Only "cross-site" settles the matter; with any other value the Origin is still compared.
  if (iequals(sec_fetch_site, "cross-site")) return true;
  if (origin.empty()) return false;
  // "null" has no "://", so it matches no host and counts as cross-site.
  return !matches_host(origin, host, true);
}

bool is_cross_site(const Request& req) {
  return is_cross_site(req.sec_fetch_site, req.origin, req.host);
}

bool is_same_origin_url(std::string_view url, std::string_view host) {
  return matches_host(url, host, false);
}

}  // namespace http
