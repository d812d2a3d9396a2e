/*
 * Turns the process environment into one Settings value. Each variable passes through a small
 * reader that yields either its text or a default, and numbers and list entries are checked on the
 * way. Bad input does not stop the reading: it is reported on standard error, then a number falls
 * back to its default and a list entry is dropped. The helpers keep no state between calls, so
 * each call of the public function reads the environment afresh.
 */
#include "main/settings.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "http/ascii.h"
#include "http/ip_address.h"
#include "http/origin.h"

namespace app {

namespace {

// Upper bound of both PROVISIONAL_MATCHES and LEADERBOARD_MIN_MATCHES; settings.h states the
// figure in words, so the two change together.
constexpr unsigned kMaxMatchCount = 1000000;

// An empty variable counts as unset, so a caller that must tell the two apart has to ask getenv
// itself. The text is copied at once because a later change of the environment may invalidate
// getenv's pointer.
std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string(fallback);
}

// Strips every slash at the end, so "host//" becomes "host" and "/" alone becomes empty.
std::string without_trailing_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The variable `name` as a whole number from `low` to `high`; `fallback`
// when unset or empty, and, reported on standard error as not being
// `what`, when it is anything else.
template <class T>
T number_from_env(const char* name, T fallback, T low, T high, const std::string& what) {
  std::string text = env_or(name, "");
  if (text.empty()) return fallback;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "587x" parses as 587 but stops before the end and is refused.
  // A number too large for T, such as 70000 for a 16-bit port, comes back as an error in `ec` and
  // not as a wrapped value. from_chars also takes no leading space or plus sign.
  if (ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high) {
    return value;
  }
  std::fprintf(stderr, "%s '%s' is not %s; using %s\n", name, text.c_str(), what.c_str(),
               std::to_string(fallback).c_str());
  return fallback;
}

// The non-empty entries of a comma-separated list, white space trimmed.
std::vector<std::string> list_entries(std::string_view text) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto entry = http::trim_ows(text.substr(0, comma));
    if (!entry.empty()) entries.emplace_back(entry);
    // Without a further comma the view becomes empty, which ends the loop; "a, ,b" gives "a" and
    // "b".
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return entries;
}

void report_left_out(const char* name, const std::string& entry, const char* what) {
  std::fprintf(stderr, "%s entry '%s' is not %s; left out\n", name, entry.c_str(), what);
}

std::vector<std::string> allowed_hosts_from_env() {
  const std::string text = env_or("ALLOWED_HOSTS", "");
  std::vector<std::string> hosts;
  // Only an unset or empty variable brings the default names. A text such as "," is not empty, so
  // it yields an empty list.
  if (text.empty()) {
    hosts.emplace_back("localhost");
    std::array<char, 256> name{};
    // The last byte is withheld from gethostname and stays zero, so the name is terminated even if
    // it was cut short. On failure or an unusable name, "localhost" stands alone; a machine named
    // "club" adds "club" and "club.local".
    if (::gethostname(name.data(), name.size() - 1) == 0 &&
        http::AllowedHosts::valid_entry(name.data())) {
      hosts.emplace_back(name.data());
      hosts.push_back(std::string(name.data()) + ".local");
    }
    return hosts;
  }
  for (auto& entry : list_entries(text)) {
    if (http::AllowedHosts::valid_entry(entry)) {
      hosts.push_back(std::move(entry));
    } else {
      report_left_out("ALLOWED_HOSTS", entry, "a host name");
    }
  }
  return hosts;
}

std::vector<std::string> trusted_proxies_from_env() {
  std::vector<std::string> proxies;
  // The entries are strings of their own, so they outlive the temporary text they were cut from.
  for (const auto& entry : list_entries(env_or("TRUSTED_PROXIES", ""))) {
    // The canonical form is stored, not the spelling in the variable.
    if (auto ip = http::canonical_ip(entry)) {
      proxies.push_back(std::move(*ip));
    } else {
      report_left_out("TRUSTED_PROXIES", entry, "an IP address");
    }
  }
  return proxies;
}

}  // namespace

Settings settings_from_environment() {
  // The initialisers must follow the order of the members in Settings, and they run in that order,
  // so the reports on standard error do too. CHART_LIBRARY_CDN goes to getenv directly because
  // env_or would replace a deliberately empty value with the default. PROVISIONAL_MATCHES is read
  // twice, for its number and for whether it is set: setting it to 5, the default, still turns on
  // provisional_marks_everywhere.
  return Settings{
      .database_path = env_or("DATABASE_PATH", kDefaultDatabasePath),
      .smtp_relay_host = env_or("SMTP_RELAY_HOST", ""),
      .smtp_port =
          number_from_env<std::uint16_t>("SMTP_PORT", kDefaultSmtpPort, 1, 65535, "a port number"),
      .smtp_sender_address = env_or("SMTP_SENDER_ADDRESS", ""),
      .smtp_password = env_or("SMTP_PASSWORD", ""),
      .smtp_ca_file = env_or("SMTP_CA_FILE", ""),
      .smtp_batch_seconds =
          number_from_env("SMTP_BATCH_SECONDS", kDefaultSmtpBatchSeconds, 1u, kMaxSmtpBatchSeconds,
                          "a number of seconds from 1 to " + std::to_string(kMaxSmtpBatchSeconds)),
      .chart_library_cdn =
          without_trailing_slash(std::getenv("CHART_LIBRARY_CDN") ? std::getenv("CHART_LIBRARY_CDN")
                                                                  : kDefaultChartLibraryCdn),
      .chart_library_file = env_or("CHART_LIBRARY_FILE", kDefaultChartLibraryFile),
      .chart_image_service =
          without_trailing_slash(env_or("CHART_IMAGE_SERVICE", kDefaultChartImageService)),
      .organiser_password = env_or("ORGANISER_PASSWORD", ""),
      .organiser_session_hours = number_from_env(
          "ORGANISER_SESSION_HOURS", kDefaultOrganiserSessionHours, 1u, kMaxOrganiserSessionHours,
          "a number of hours from 1 to " + std::to_string(kMaxOrganiserSessionHours)),
      .response_cache_bytes =
          number_from_env("RESPONSE_CACHE_BYTES", kDefaultResponseCacheBytes, std::size_t{0},
                          std::numeric_limits<std::size_t>::max(), "a number of bytes"),
      .allowed_hosts = allowed_hosts_from_env(),
      .trusted_proxies = trusted_proxies_from_env(),
      .max_queued_requests =
          number_from_env("MAX_QUEUED_REQUESTS", kDefaultMaxQueuedRequests, std::size_t{1},
                          std::numeric_limits<std::size_t>::max(), "a number of requests from 1"),
      .max_queued_sends =
          number_from_env("MAX_QUEUED_SENDS", kDefaultMaxQueuedSends, std::size_t{0},
                          std::numeric_limits<std::size_t>::max(), "a number of sends"),
      .max_connections =
          number_from_env("MAX_CONNECTIONS", std::size_t{0}, std::size_t{0},
                          std::numeric_limits<std::size_t>::max(), "a number of connections"),
      // A bad value is refused by main() before the server starts.
      .listen = listen_endpoint_from_environment().value_or(ListenEndpoint{}),
      .provisional_matches = number_from_env("PROVISIONAL_MATCHES", kDefaultProvisionalMatches, 0u,
                                             kMaxMatchCount, "a number of matches"),
      .provisional_marks_everywhere = !env_or("PROVISIONAL_MATCHES", "").empty(),
      .leaderboard_min_matches =
          number_from_env("LEADERBOARD_MIN_MATCHES", 0u, 0u, kMaxMatchCount, "a number of matches"),
      .high_contrast = number_from_env("HIGH_CONTRAST", 0u, 0u, 1u, "0 or 1") == 1,
  };
}

}  // namespace app
