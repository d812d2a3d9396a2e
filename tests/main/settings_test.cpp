/*
 * Checks how settings are read from environment variables, and how the connection bound is worked
 * out. The fixture clears the listed variables before a test and restores them afterwards, so
 * tests see defaults unless they set something. Every call to settings_from_environment reads the
 * environment afresh, so a test sets a variable, calls, and compares. For rejected values the
 * tests capture stderr around the call and compare both the fallback and the exact line written.
 * The environment belongs to the whole process, so these tests can't run side by side in threads.
 */
#include "main/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "main/startup.h"

namespace {

// The variables the fixture clears and restores. A variable that a test sets but that is missing
// here would leak into later tests, and a value from the shell could upset the checks on defaults.
constexpr const char* kNames[] = {
    "DATABASE_PATH",           "SMTP_RELAY_HOST",     "SMTP_PORT",
    "SMTP_SENDER_ADDRESS",     "SMTP_PASSWORD",       "SMTP_CA_FILE",
    "CHART_LIBRARY_CDN",       "CHART_IMAGE_SERVICE", "ORGANISER_PASSWORD",
    "ORGANISER_SESSION_HOURS", "ALLOWED_HOSTS",       "TRUSTED_PROXIES",
    "SMTP_BATCH_SECONDS",      "MAX_QUEUED_REQUESTS", "MAX_QUEUED_SENDS",
    "MAX_CONNECTIONS",         "CHART_LIBRARY_FILE",  "PROVISIONAL_MATCHES",
    "LEADERBOARD_MIN_MATCHES", "HIGH_CONTRAST"};

// Sets the variables for one test and puts back what the shell had.
class SettingsTest : public ::testing::Test {
 protected:
  // The value is copied into a string before unsetenv, since the pointer from getenv may not
  // outlive the change. An unset variable is kept as nullopt, apart from one set to empty, because
  // the two can mean different things: an empty CHART_LIBRARY_CDN is not the default.
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      ::unsetenv(name);
    }
  }
  // Runs even when an ASSERT ends the test early, so the shell's values come back either way.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(SettingsTest, DefaultsWhetherBuiltOrReadFromAnEmptyEnvironment) {
  // The defaults exist both in the struct and in the reader; the loop holds both to the same
  // values.
  for (const app::Settings& s : {app::Settings{}, app::settings_from_environment()}) {
    EXPECT_EQ(s.database_path, "pickleball.db");
    EXPECT_EQ(s.smtp_port, 587);
    EXPECT_EQ(s.smtp_relay_host, "");
    EXPECT_EQ(s.chart_library_cdn, "https://cdn.jsdelivr.net");
    EXPECT_EQ(s.chart_image_service, "https://quickchart.io");
    EXPECT_EQ(s.chart_library_file, "/usr/share/javascript/chart.js/chart.min.js");
    EXPECT_EQ(s.organiser_password, "");
    EXPECT_EQ(s.organiser_session_hours, 12u);
  }
  // Set empty, the pages load the library from this server.
  ::setenv("CHART_LIBRARY_CDN", "", 1);
  EXPECT_EQ(app::settings_from_environment().chart_library_cdn, "");
  ::setenv("CHART_LIBRARY_CDN", "/", 1);
  // Trailing slashes are dropped, so "/" ends up empty and means the same as setting nothing
  // between the quotes.
  EXPECT_EQ(app::settings_from_environment().chart_library_cdn, "");
  ::setenv("CHART_IMAGE_SERVICE", "", 1);  // an e-mail's images need a full address
  EXPECT_EQ(app::settings_from_environment().chart_image_service, "https://quickchart.io");
}

TEST_F(SettingsTest, ReadsEachVariable) {
  ::setenv("DATABASE_PATH", "/data/club.db", 1);
  ::setenv("SMTP_RELAY_HOST", "relay.example.org", 1);
  ::setenv("SMTP_PORT", "2525", 1);
  ::setenv("SMTP_SENDER_ADDRESS", "club@example.org", 1);
  ::setenv("CHART_LIBRARY_CDN", "http://cdn.local//", 1);
  ::setenv("CHART_IMAGE_SERVICE", "http://charts.local/", 1);
  ::setenv("CHART_LIBRARY_FILE", "/opt/chart.umd.js", 1);
  ::setenv("ORGANISER_PASSWORD", " pass word ", 1);
  ::setenv("ORGANISER_SESSION_HOURS", "48", 1);
  auto s = app::settings_from_environment();
  EXPECT_EQ(s.database_path, "/data/club.db");
  EXPECT_EQ(s.smtp_relay_host, "relay.example.org");
  EXPECT_EQ(s.smtp_port, 2525);
  EXPECT_EQ(s.smtp_sender_address, "club@example.org");
  // Both trailing slashes are gone, not just one.
  EXPECT_EQ(s.chart_library_cdn, "http://cdn.local");
  EXPECT_EQ(s.chart_image_service, "http://charts.local");
  EXPECT_EQ(s.chart_library_file, "/opt/chart.umd.js");
  EXPECT_EQ(s.organiser_password, " pass word ");  // taken as it is, spaces included
  EXPECT_EQ(s.organiser_session_hours, 48u);
}

TEST_F(SettingsTest, APortThatIsNoPortFallsBackWithALine) {
  // 0 and 65536 lie just outside the range of 1 to 65535. "58x" starts with digits, but the value
  // is refused whole rather than read as 58.
  for (const char* bad : {"0", "65536", "58x", "-1"}) {
    ::setenv("SMTP_PORT", bad, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app::settings_from_environment().smtp_port, 587) << bad;
    // Fetching the text also ends the capture. It has to happen in each round, because GoogleTest
    // allows only one stderr capture at a time.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "SMTP_PORT '" + std::string(bad) + "' is not a port number; using 587\n");
  }
}

TEST_F(SettingsTest, HighContrastIsOnOnlyForOne) {
  // Unset counts as off, and so does "0" below; neither is a mistake that needs a line.
  EXPECT_FALSE(app::settings_from_environment().high_contrast);
  ::setenv("HIGH_CONTRAST", "1", 1);
  EXPECT_TRUE(app::settings_from_environment().high_contrast);
  ::setenv("HIGH_CONTRAST", "0", 1);
  EXPECT_FALSE(app::settings_from_environment().high_contrast);
  for (const char* bad : {"yes", "2", "-1"}) {
    ::setenv("HIGH_CONTRAST", bad, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(app::settings_from_environment().high_contrast) << bad;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "HIGH_CONTRAST '" + std::string(bad) + "' is not 0 or 1; using 0\n");
  }
}

TEST_F(SettingsTest, SessionHoursOutOfRangeFallBackWithALine) {
  // 0 and 8785 are one step outside the range at either end; the others are not plain whole
  // numbers. The top value, 8784, is accepted below.
  for (const char* bad : {"0", "8785", "12h", "-3", "1.5"}) {
    ::setenv("ORGANISER_SESSION_HOURS", bad, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app::settings_from_environment().organiser_session_hours, 12u) << bad;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ORGANISER_SESSION_HOURS '" + std::string(bad) +
                  "' is not a number of hours from 1 to 8784; using 12\n");
  }
  ::setenv("ORGANISER_SESSION_HOURS", "8784", 1);
  EXPECT_EQ(app::settings_from_environment().organiser_session_hours, 8784u);
}

TEST_F(SettingsTest, HostAndProxyListsWithTheirDefaults) {
  char name[256] = {};
  // One byte less than the buffer is offered, so the last zero stays and the name is terminated
  // even if it is cut.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  // The reader adds the machine's own name, alone and with ".local", while a Settings built
  // directly knows only localhost.
  EXPECT_EQ(app::settings_from_environment().allowed_hosts,
            (std::vector<std::string>{"localhost", name, std::string(name) + ".local"}));
  EXPECT_EQ(app::Settings{}.allowed_hosts, std::vector<std::string>{"localhost"});
  EXPECT_TRUE(app::settings_from_environment().trusted_proxies.empty());

  ::setenv("ALLOWED_HOSTS", " club.example.org, ,localhost:3000,*,a b", 1);
  ::setenv("TRUSTED_PROXIES", "10.0.0.1, ::ffff:10.0.0.2,proxy.lan,10.0.0.0/8", 1);
  ::testing::internal::CaptureStderr();
  auto s = app::settings_from_environment();
  // Entries are split at commas and trimmed. The blank one between two commas is skipped without a
  // line, a port may stay on a name, and "*" is not taken as a wildcard.
  EXPECT_EQ(s.allowed_hosts, (std::vector<std::string>{"club.example.org", "localhost:3000"}));
  EXPECT_EQ(s.trusted_proxies, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  // One bad entry does not discard its list: each gets its own line, in the order written, with
  // the hosts reported before the proxies.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ALLOWED_HOSTS entry '*' is not a host name; left out\n"
            "ALLOWED_HOSTS entry 'a b' is not a host name; left out\n"
            "TRUSTED_PROXIES entry 'proxy.lan' is not an IP address; left out\n"
            "TRUSTED_PROXIES entry '10.0.0.0/8' is not an IP address; left out\n");
}

TEST_F(SettingsTest, BatchSecondsOutOfRangeFallBackWithALine) {
  EXPECT_EQ(app::settings_from_environment().smtp_batch_seconds, 120u);
  // 86401 is one past the top, and "2m" shows that units are not understood.
  for (const char* bad : {"0", "86401", "2m", "-5"}) {
    ::setenv("SMTP_BATCH_SECONDS", bad, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app::settings_from_environment().smtp_batch_seconds, 120u) << bad;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "SMTP_BATCH_SECONDS '" + std::string(bad) +
                  "' is not a number of seconds from 1 to 86400; using 120\n");
  }
  ::setenv("SMTP_BATCH_SECONDS", "3", 1);
  EXPECT_EQ(app::settings_from_environment().smtp_batch_seconds, 3u);
}

TEST_F(SettingsTest, AdmissionBounds) {
  auto s = app::settings_from_environment();
  EXPECT_EQ(s.max_queued_requests, 1024u);
  EXPECT_EQ(s.max_queued_sends, 4u);
  EXPECT_EQ(s.max_connections, 0u);
  ::setenv("MAX_QUEUED_REQUESTS", "64", 1);
  ::setenv("MAX_QUEUED_SENDS", "0", 1);
  ::setenv("MAX_CONNECTIONS", "500", 1);
  s = app::settings_from_environment();
  EXPECT_EQ(s.max_queued_requests, 64u);
  // Zero is a valid setting for sends and is kept, unlike for requests below, where it falls back
  // to the default.
  EXPECT_EQ(s.max_queued_sends, 0u);
  EXPECT_EQ(s.max_connections, 500u);

  ::setenv("MAX_QUEUED_REQUESTS", "0", 1);  // no request could ever wait
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app::settings_from_environment().max_queued_requests, 1024u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "MAX_QUEUED_REQUESTS '0' is not a number of requests from 1; using 1024\n");
}

// Unset, the provisional mark counts 5 but shows on the season pages only;
// set, even to its default, it shows on every page that rates.
TEST_F(SettingsTest, ProvisionalMarksAndLeaderboardMinimum) {
  auto s = app::settings_from_environment();
  EXPECT_EQ(s.provisional_matches, 5u);
  EXPECT_FALSE(s.provisional_marks_everywhere);
  EXPECT_EQ(s.leaderboard_min_matches, 0u);
  ::setenv("PROVISIONAL_MATCHES", "5", 1);
  ::setenv("LEADERBOARD_MIN_MATCHES", "3", 1);
  s = app::settings_from_environment();
  EXPECT_EQ(s.provisional_matches, 5u);
  EXPECT_TRUE(s.provisional_marks_everywhere);
  EXPECT_EQ(s.leaderboard_min_matches, 3u);
  ::setenv("PROVISIONAL_MATCHES", "-1", 1);
  ::testing::internal::CaptureStderr();
  // A negative count is refused with a line, not wrapped round to a huge unsigned number.
  EXPECT_EQ(app::settings_from_environment().provisional_matches, 5u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "PROVISIONAL_MATCHES '-1' is not a number of matches; using 5\n");
}

// The connection bound leaves room under the open-file limit for the
// database, mail and the I/O threads' pollers (64 + 4 per thread).
TEST(ConnectionBound, StaysUnderTheOpenFileLimit) {
  // The bound is the descriptor limit less 64 + 4 per thread. With 8 threads that is 96, so 1024
  // gives 928 and 1048576 gives 1048480. A limit of 40 would go below zero, and 16 is used
  // instead. A configured value of 0 means unset, and line says whether a message is expected on
  // stderr.
  struct Case {
    std::size_t descriptors, io_threads, configured, bound;
    bool line;
  } cases[] = {
      {1024, 8, 0, 928, false},         // a service's default, raised no further
      {1048576, 8, 0, 1048480, false},  // the usual hard limit
      {1024, 8, 100, 100, false},       // set lower: as set
      {1024, 8, 5000, 928, true},       // set above what the limit allows
      {0, 8, 0, 0, false},              // no limit known: no bound
      {40, 8, 0, 16, false},            // a tiny limit still serves a few
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app::connection_bound(c.descriptors, c.io_threads, c.configured), c.bound)
        << c.descriptors << " " << c.configured;
    // Only whether something was written is compared, not its wording: asking for 5000 and getting
    // 928 is reported, while asking for 100 and getting it is silent.
    EXPECT_EQ(!::testing::internal::GetCapturedStderr().empty(), c.line) << c.configured;
  }
}

}  // namespace
