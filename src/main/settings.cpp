#include "main/settings.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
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

std::uint16_t port_from_env() {
  std::string text = env_or("SMTP_PORT", "");
  if (text.empty()) return kDefaultSmtpPort;
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
    std::fprintf(stderr, "SMTP_PORT '%s' is not a port number; using %u\n", text.c_str(),
                 unsigned{kDefaultSmtpPort});
    return kDefaultSmtpPort;
  }
  return static_cast<std::uint16_t>(port);
}

std::size_t cache_bytes_from_env() {
  std::string text = env_or("RESPONSE_CACHE_BYTES", "");
  if (text.empty()) return kDefaultResponseCacheBytes;
  std::size_t bytes = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (ec != std::errc() || end != text.data() + text.size()) {
    std::fprintf(stderr, "RESPONSE_CACHE_BYTES '%s' is not a number of bytes; using %zu\n",
                 text.c_str(), kDefaultResponseCacheBytes);
    return kDefaultResponseCacheBytes;
  }
  return bytes;
}

unsigned session_hours_from_env() {
  std::string text = env_or("ORGANISER_SESSION_HOURS", "");
  if (text.empty()) return kDefaultOrganiserSessionHours;
  unsigned hours = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), hours);
  if (ec != std::errc() || end != text.data() + text.size() || hours == 0 ||
      hours > kMaxOrganiserSessionHours) {
    std::fprintf(stderr,
                 "ORGANISER_SESSION_HOURS '%s' is not a number of hours from 1 to %u; using %u\n",
                 text.c_str(), kMaxOrganiserSessionHours, kDefaultOrganiserSessionHours);
    return kDefaultOrganiserSessionHours;
  }
  return hours;
}

}  // namespace

Settings settings_from_environment() {
  return Settings{
      .database_path = env_or("DATABASE_PATH", kDefaultDatabasePath),
      .smtp_relay_host = env_or("SMTP_RELAY_HOST", ""),
      .smtp_port = port_from_env(),
      .smtp_sender_address = env_or("SMTP_SENDER_ADDRESS", ""),
      .smtp_password = env_or("SMTP_PASSWORD", ""),
      .smtp_ca_file = env_or("SMTP_CA_FILE", ""),
      .chart_library_cdn =
          without_trailing_slash(env_or("CHART_LIBRARY_CDN", kDefaultChartLibraryCdn)),
      .chart_image_service =
          without_trailing_slash(env_or("CHART_IMAGE_SERVICE", kDefaultChartImageService)),
      .organiser_password = env_or("ORGANISER_PASSWORD", ""),
      .organiser_session_hours = session_hours_from_env(),
      .response_cache_bytes = cache_bytes_from_env(),
  };
}

}  // namespace app
