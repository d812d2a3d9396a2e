#include "main/settings.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace app {

namespace {

std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string(fallback);
}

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
  if (ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high) {
    return value;
  }
  std::fprintf(stderr, "%s '%s' is not %s; using %s\n", name, text.c_str(), what.c_str(),
               std::to_string(fallback).c_str());
  return fallback;
}

}  // namespace

Settings settings_from_environment() {
  return Settings{
      .database_path = env_or("DATABASE_PATH", kDefaultDatabasePath),
      .smtp_relay_host = env_or("SMTP_RELAY_HOST", ""),
      .smtp_port =
          number_from_env<std::uint16_t>("SMTP_PORT", kDefaultSmtpPort, 1, 65535, "a port number"),
      .smtp_sender_address = env_or("SMTP_SENDER_ADDRESS", ""),
      .smtp_password = env_or("SMTP_PASSWORD", ""),
      .smtp_ca_file = env_or("SMTP_CA_FILE", ""),
      .chart_library_cdn =
          without_trailing_slash(env_or("CHART_LIBRARY_CDN", kDefaultChartLibraryCdn)),
      .chart_image_service =
          without_trailing_slash(env_or("CHART_IMAGE_SERVICE", kDefaultChartImageService)),
      .organiser_password = env_or("ORGANISER_PASSWORD", ""),
      .organiser_session_hours = number_from_env(
          "ORGANISER_SESSION_HOURS", kDefaultOrganiserSessionHours, 1u, kMaxOrganiserSessionHours,
          "a number of hours from 1 to " + std::to_string(kMaxOrganiserSessionHours)),
      .response_cache_bytes =
          number_from_env("RESPONSE_CACHE_BYTES", kDefaultResponseCacheBytes, std::size_t{0},
                          std::numeric_limits<std::size_t>::max(), "a number of bytes"),
      .max_queued_requests =
          number_from_env("MAX_QUEUED_REQUESTS", kDefaultMaxQueuedRequests, std::size_t{1},
                          std::numeric_limits<std::size_t>::max(), "a number of requests from 1"),
      .max_queued_sends =
          number_from_env("MAX_QUEUED_SENDS", kDefaultMaxQueuedSends, std::size_t{0},
                          std::numeric_limits<std::size_t>::max(), "a number of sends"),
      .max_connections =
          number_from_env("MAX_CONNECTIONS", std::size_t{0}, std::size_t{0},
                          std::numeric_limits<std::size_t>::max(), "a number of connections"),
  };
}

}  // namespace app
