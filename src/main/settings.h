// Start-up settings, read once from the environment at the first call and
// never changed afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace app {

struct Settings {
  std::string database_path;         // DATABASE_PATH
  std::string smtp_relay_host;       // SMTP_RELAY_HOST
  std::uint16_t smtp_port;           // SMTP_PORT
  std::string smtp_sender_address;   // SMTP_SENDER_ADDRESS
  std::string smtp_password;         // SMTP_PASSWORD (never printed)
  std::string smtp_ca_file;          // SMTP_CA_FILE: PEM bundle; empty for the system store
  std::string chart_library_cdn;     // CHART_LIBRARY_CDN: scheme and host, no trailing slash
  std::string chart_image_service;   // CHART_IMAGE_SERVICE: scheme and host, no trailing slash
  std::string organiser_password;    // ORGANISER_PASSWORD: empty for no login (never printed)
  unsigned organiser_session_hours;  // ORGANISER_SESSION_HOURS: how long a login lasts
};

inline constexpr const char* kDefaultDatabasePath = "pickleball.db";
inline constexpr std::uint16_t kDefaultSmtpPort = 587;
inline constexpr const char* kDefaultChartLibraryCdn = "https://cdn.jsdelivr.net";
inline constexpr const char* kDefaultChartImageService = "https://quickchart.io";
inline constexpr unsigned kDefaultOrganiserSessionHours = 12;
inline constexpr unsigned kMaxOrganiserSessionHours = 24 * 366;

// Reads the variables now; unset or empty ones take their defaults. An
// SMTP_PORT that is not a port number, or an ORGANISER_SESSION_HOURS that is
// not a whole number from 1 to kMaxOrganiserSessionHours, is reported on
// standard error and replaced by the default.
Settings settings_from_environment();

// The process's settings: the environment as it was at the first call.
const Settings& settings();

}  // namespace app
