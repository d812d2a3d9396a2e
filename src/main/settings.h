// Start-up settings, read once from the environment by main() and handed to
// the server, which shares them with every handler through AppState. A
// default-built Settings holds the defaults, independent of the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "main/listen.h"

namespace app {

inline constexpr const char* kDefaultDatabasePath = "pickleball.db";
inline constexpr std::uint16_t kDefaultSmtpPort = 587;
inline constexpr const char* kDefaultChartLibraryCdn = "https://cdn.jsdelivr.net";
inline constexpr const char* kDefaultChartImageService = "https://quickchart.io";
// Where Debian's libjs-chart.js puts the library that /npm/chart.js serves.
inline constexpr const char* kDefaultChartLibraryFile =
    "/usr/share/javascript/chart.js/chart.min.js";
// Room for a few hundred pages of a busy club.
inline constexpr std::size_t kDefaultResponseCacheBytes = 8 * 1024 * 1024;
inline constexpr unsigned kDefaultOrganiserSessionHours = 12;
inline constexpr unsigned kMaxOrganiserSessionHours = 24 * 366;
// How long one mail batch may take in all (mail::kDefaultBatchTime says why).
inline constexpr unsigned kDefaultSmtpBatchSeconds = 120;
inline constexpr unsigned kMaxSmtpBatchSeconds = 24 * 3600;
// Requests waiting for a database or write worker, per lane: at about a
// millisecond a page and sixteen workers, a fraction of a second of work.
inline constexpr std::size_t kDefaultMaxQueuedRequests = 1024;
// Mail sends waiting for one of the mail lane's four threads: each may take
// minutes, so beyond a few the sender is told at once.
inline constexpr std::size_t kDefaultMaxQueuedSends = 4;

// A rating from fewer matches of its format than this is marked
// "provisional"; 0 marks none.
inline constexpr unsigned kDefaultProvisionalMatches = 5;

struct Settings {
  std::string database_path = kDefaultDatabasePath;  // DATABASE_PATH
  std::string smtp_relay_host;                       // SMTP_RELAY_HOST
  std::uint16_t smtp_port = kDefaultSmtpPort;        // SMTP_PORT
  std::string smtp_sender_address;                   // SMTP_SENDER_ADDRESS
  std::string smtp_password;                         // SMTP_PASSWORD (never printed)
  std::string smtp_ca_file;  // SMTP_CA_FILE: PEM bundle; empty for the system store
  // SMTP_BATCH_SECONDS: the time limit of one whole mail batch
  unsigned smtp_batch_seconds = kDefaultSmtpBatchSeconds;
  // CHART_LIBRARY_CDN: scheme and host, no trailing slash; set empty, this
  // server itself (the pages load "/npm/chart.js")
  std::string chart_library_cdn = kDefaultChartLibraryCdn;
  // CHART_LIBRARY_FILE: the copy of the library that /npm/chart.js serves
  std::string chart_library_file = kDefaultChartLibraryFile;
  // CHART_IMAGE_SERVICE: scheme and host, no trailing slash
  std::string chart_image_service = kDefaultChartImageService;
  std::string organiser_password;  // ORGANISER_PASSWORD: empty for no login (never printed)
  // ORGANISER_SESSION_HOURS: how long a login lasts
  unsigned organiser_session_hours = kDefaultOrganiserSessionHours;
  // RESPONSE_CACHE_BYTES: bound of the kept answers; 0 keeps none
  std::size_t response_cache_bytes = kDefaultResponseCacheBytes;
  // ALLOWED_HOSTS: the names a request's Host may carry ("name" or
  // "name:port"; IP literals are always taken). Unset, from the
  // environment: "localhost", this machine's host name and that name with
  // ".local".
  std::vector<std::string> allowed_hosts = {"localhost"};
  // TRUSTED_PROXIES: peers whose X-Forwarded-For names the client, as
  // canonical IP text (http/ip_address.h); none by default
  std::vector<std::string> trusted_proxies;
  std::size_t max_queued_requests = kDefaultMaxQueuedRequests;  // MAX_QUEUED_REQUESTS
  std::size_t max_queued_sends = kDefaultMaxQueuedSends;        // MAX_QUEUED_SENDS
  // MAX_CONNECTIONS: open connections at most; 0 for the descriptor limit
  // less what the database, mail and logs need.
  std::size_t max_connections = 0;
  // LISTEN_ADDRESS and PORT; a bad value is the default here, but stops the
  // server's start (main/listen.h).
  ListenEndpoint listen;
  // PROVISIONAL_MATCHES: see kDefaultProvisionalMatches. The season pages
  // always mark; the all-time leaderboard and the profile only when the
  // variable is set (provisional_marks_everywhere), so that a club that
  // sets nothing keeps those pages as they were.
  unsigned provisional_matches = kDefaultProvisionalMatches;
  bool provisional_marks_everywhere = false;
  // LEADERBOARD_MIN_MATCHES: the all-time leaderboard (page and API) leaves
  // out players with fewer matches of the format; 0 leaves out no one.
  unsigned leaderboard_min_matches = 0;
  // HIGH_CONTRAST=1: the darker shades of /contrast.css for every reader,
  // not only for browsers that ask for more contrast
  bool high_contrast = false;
};

// Reads the variables now; unset or empty ones take their defaults, but for
// CHART_LIBRARY_CDN, which set empty names this server. An
// SMTP_PORT that is not a port number, an SMTP_BATCH_SECONDS that is not a
// whole number from 1 to kMaxSmtpBatchSeconds, an ORGANISER_SESSION_HOURS that is
// not a whole number from 1 to kMaxOrganiserSessionHours, or a
// RESPONSE_CACHE_BYTES that is not a number of bytes, or a
// MAX_QUEUED_REQUESTS, MAX_QUEUED_SENDS or MAX_CONNECTIONS that is not a
// whole number (at least 1 for the first), or a HIGH_CONTRAST other than 0
// or 1, is reported on standard error and replaced by the default. An entry
// of ALLOWED_HOSTS that is not a host name, or of TRUSTED_PROXIES that is not
// an IP address, is reported and left out. A PROVISIONAL_MATCHES or
// LEADERBOARD_MIN_MATCHES that is not a whole number up to 1000000 is
// reported and replaced by the default. The host name is read here, once.
Settings settings_from_environment();

}  // namespace app
