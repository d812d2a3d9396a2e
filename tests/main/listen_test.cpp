/*
 * Checks how the address and port settings become a listening endpoint, and how that endpoint is
 * then written as a URL and as plain text. Both tests run through a table of cases, and
 * SCOPED_TRACE in the first names the failing input.
 */
#include "main/listen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ListenEndpoint, TakesAddressesInAnySpellingAndRefusesTheRest) {
  struct Case {
    std::string address, port;
    std::string want_address;  // empty: refused
    unsigned want_port;
  };
  const Case cases[] = {
      {"", "", "0.0.0.0", 3000},
      {"127.0.0.1", "8080", "127.0.0.1", 8080},
      {"::FFFF:127.0.0.1", "1", "127.0.0.1", 1},  // one spelling per address
      {"0:0::0:1", "65535", "::1", 65535},
      {"::", "", "::", 3000},
      {"localhost", "", "", 0},
      {"[::1]", "", "", 0},
      {"", "0", "", 0},
      {"", "65536", "", 0},
      {"", "3000 ", "", 0},
      {"", "+3000", "", 0},
  };
  for (const auto& c : cases) {
    auto got = app::listen_endpoint(c.address, c.port);
    SCOPED_TRACE(c.address + " / " + c.port);
    if (c.want_address.empty()) {
      ASSERT_FALSE(got.ok());
      // The error must quote the refused value. Each refused case has a single bad setting, so it
      // is the port if one is given and otherwise the address.
      EXPECT_NE(got.error().find("'" + (c.port.empty() ? c.address : c.port) + "'"),
                std::string::npos)
          << got.error();
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->address, c.want_address);
      EXPECT_EQ(got->port, c.want_port);
    }
  }
}

TEST(ListenEndpoint, NamesTheServerAsAPersonWouldTypeIt) {
  struct Case {
    const char* address;
    unsigned short port;
    const char* url;
    const char* text;
  };
  const Case cases[] = {
      {"0.0.0.0", 3000, "http://localhost:3000", "0.0.0.0:3000"},
      {"127.0.0.1", 8080, "http://localhost:8080", "127.0.0.1:8080"},
      {"::", 3000, "http://localhost:3000", "[::]:3000"},
      {"192.168.1.20", 3001, "http://192.168.1.20:3001", "192.168.1.20:3001"},
      {"2001:db8::5", 80, "http://[2001:db8::5]:80", "[2001:db8::5]:80"},
  };
  for (const auto& c : cases) {
    const app::ListenEndpoint endpoint{c.address, c.port};
    EXPECT_EQ(app::base_url(endpoint), c.url);
    EXPECT_EQ(app::endpoint_text(endpoint), c.text);
  }
}

}  // namespace
