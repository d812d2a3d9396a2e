/*
 * Checks how a request is judged by where it comes from: cross-site detection, same-origin URLs,
 * the allowed Host names, the one spelling of an IP address and the headers added for browsers.
 * The tests call the functions directly, with no server or socket between. The larger ones walk a
 * table of inputs and print the failing row's label or input, so a new rule can usually be pinned
 * by adding a row. They share no state and can run in any order.
 */
#include "http/origin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/browser_headers.h"
#include "http/ip_address.h"

namespace {

// One row holds the three header values as passed to is_cross_site, empty where the header is not
// sent, then the verdict expected.
struct OriginCase {
  const char* what;
  const char* sec_fetch_site;
  const char* origin;
  const char* host;
  bool cross_site;
};

TEST(Origin, TellsCrossSiteRequestsFromOwnOnes) {
  const OriginCase cases[] = {
      {"no headers (curl, scripts)", "", "", "127.0.0.1:3000", false},
      {"same origin", "", "http://127.0.0.1:3000", "127.0.0.1:3000", false},
      {"same origin, host in other letter case", "", "http://Club.Example:3000",
       "club.example:3000", false},
      {"default port written on one side only", "", "http://club.example", "club.example:80",
       false},
      {"https behind a proxy, no port", "", "https://club.example", "club.example", false},
      {"https origin, Host on port 80", "", "https://club.example", "club.example:80", true},
      {"other port", "", "http://127.0.0.1:3999", "127.0.0.1:3000", true},
      {"other host", "", "http://evil.example:3000", "127.0.0.1:3000", true},
      {"host as a prefix of the other", "", "http://127.0.0.1:30001", "127.0.0.1:3000", true},
      {"null origin (sandboxed frame, file:)", "", "null", "127.0.0.1:3000", true},
      {"other scheme", "", "ftp://127.0.0.1:3000", "127.0.0.1:3000", true},
      {"origin with a path is no origin", "", "http://127.0.0.1:3000/x", "127.0.0.1:3000", true},
      {"user info", "", "http://a@127.0.0.1:3000", "127.0.0.1:3000", true},
      {"origin but no Host", "", "http://127.0.0.1:3000", "", true},
      {"IPv6 same", "", "http://[::1]:3000", "[::1]:3000", false},
      {"IPv6 other port", "", "http://[::1]:3001", "[::1]:3000", true},
      {"fetch-site same-origin", "same-origin", "", "127.0.0.1:3000", false},
      {"fetch-site same-site", "same-site", "", "127.0.0.1:3000", false},
      {"fetch-site none (typed address)", "none", "", "127.0.0.1:3000", false},
      {"fetch-site cross-site", "cross-site", "", "127.0.0.1:3000", true},
      {"fetch-site cross-site beats a matching origin", "cross-site", "http://127.0.0.1:3000",
       "127.0.0.1:3000", true},
      {"fetch-site same-site, foreign origin", "same-site", "http://127.0.0.1:3999",
       "127.0.0.1:3000", true},
  };
  // A Sec-Fetch-Site of cross-site settles the matter even when Origin matches Host. The value
  // same-site does not excuse a foreign Origin: port 3999 against 3000 is still cross-site. With
  // neither header the request counts as an own one, which keeps command-line clients working.
  for (const auto& c : cases) {
    EXPECT_EQ(http::is_cross_site(c.sec_fetch_site, c.origin, c.host), c.cross_site) << c.what;
  }
}

TEST(Origin, ReadsTheRequestsHeaders) {
  http::Request req;
  req.host = "127.0.0.1:3000";
  EXPECT_FALSE(http::is_cross_site(req));
  // Both names usually mean the same machine, but they count as different hosts here, so equal
  // ports are not enough.
  req.origin = "http://localhost:3000";
  EXPECT_TRUE(http::is_cross_site(req));
}

TEST(Origin, SameOriginUrlTakesAPath) {
  EXPECT_TRUE(http::is_same_origin_url("http://127.0.0.1:3000/matches?x=1", "127.0.0.1:3000"));
  EXPECT_TRUE(http::is_same_origin_url("http://127.0.0.1:3000", "127.0.0.1:3000"));
  EXPECT_FALSE(http::is_same_origin_url("http://127.0.0.1:3999/", "127.0.0.1:3000"));
  // A bare path names no scheme or host to compare, so it is refused although a browser would
  // resolve it against the current page.
  EXPECT_FALSE(http::is_same_origin_url("/matches", "127.0.0.1:3000"));
}

TEST(AllowedHosts, TakesListedNamesAndAddressesOnly) {
  // The entry with port 8443 admits that port alone; the entries without a port accept a Host with
  // or without one.
  const http::AllowedHosts hosts({"localhost", "club-pi", "club-pi.local", "club.example:8443"});
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"", true},  // HTTP/1.0 without Host
      {"localhost", true},
      {"localhost:3000", true},
      {"LocalHost:3000", true},
      {"localhost.:3000", true},
      {"club-pi:3000", true},
      {"CLUB-PI.local", true},
      {"127.0.0.1:3000", true},
      {"192.168.1.20", true},
      {"[::1]:3000", true},
      {"[fe80::1]", true},
      {"club.example:8443", true},
      {"club.example", false},
      {"club.example:3000", false},
      {"rebind.attacker.example:3000", false},
      {"localhost.attacker.example", false},
      {"club-pi.local.attacker.example:3000", false},
      {"127.0.0.1.nip.io:3000", false},
      {"2130706433:3000", false},  // a number a resolver may read as an address
      {"::1", false},              // IPv6 only in brackets
      {"[club-pi]", false},
      {"[::1", false},
      {"localhost:99999", false},
      {"localhost:3000x", false},
      {"user@localhost", false},
      {"local host", false},
      {"..", false},
  };
  // Address literals pass without being listed. A name has to match as a whole, so a listed name
  // at the start of a longer one does not help, while letter case and one trailing dot make no
  // difference. Port 99999 fails because ports end at 65535.
  for (const auto& c : cases) EXPECT_EQ(hosts.allows(c.host), c.allowed) << c.host;

  // Entries that name no host are left out rather than allowing anything.
  const http::AllowedHosts odd({"", "*", "a b", "x@y", "[::1]", "ok"});
  EXPECT_TRUE(odd.allows("ok:1"));
  EXPECT_FALSE(odd.allows("anything.example"));
  EXPECT_FALSE(http::AllowedHosts::valid_entry("*"));
  EXPECT_TRUE(http::AllowedHosts::valid_entry("club.example:8443"));
}

TEST(IpAddress, OneSpellingPerAddress) {
  struct Case {
    std::string text;
    std::optional<std::string> canonical;
  };
  // An IPv4 address mapped into IPv6 comes out as plain IPv4, so one client does not appear under
  // two spellings. The explicit length 14 keeps the zero byte in the string: 9 characters, the
  // zero and 4 more. Without it the text would end at the zero and be a valid address.
  const std::vector<Case> cases = {
      {"192.0.2.1", "192.0.2.1"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"2001:DB8:0:0::1", "2001:db8::1"},
      {"::1", "::1"},
      {"", std::nullopt},
      {" 192.0.2.1", std::nullopt},
      {"192.0.2.1:80", std::nullopt},
      {"[::1]", std::nullopt},
      {"192.0.2", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"unknown", std::nullopt},
      {std::string("192.0.2.1\0junk", 14), std::nullopt},
      {std::string(200, '1'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http::canonical_ip(c.text), c.canonical) << c.text;
}

TEST(BrowserHeaders, AddedUnlessSetAndNoFrameDenialForFrameablePages) {
  // Returns the value only if the name occurs exactly once, so a header added twice shows up as
  // "(2 times)" instead of passing unnoticed. The name is compared with its letter case.
  auto header = [](const http::Response& res, const std::string& name) {
    std::string found;
    int count = 0;
    for (const auto& [n, v] : res.headers) {
      if (n == name) found = v, ++count;
    }
    return count == 1 ? found : "(" + std::to_string(count) + " times)";
  };
  auto page = http::html("<p>x</p>");
  http::add_browser_headers(page);
  EXPECT_EQ(header(page, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(header(page, "Referrer-Policy"), "same-origin");
  EXPECT_EQ(header(page, "X-Frame-Options"), "DENY");

  auto framed = http::html("<p>x</p>");
  framed.frameable = true;
  // Set in lower case on purpose: the check for a header already present has to ignore case, or a
  // second Referrer-Policy would be added beside this one.
  framed.headers.add("referrer-policy", "no-referrer");
  http::add_browser_headers(framed);
  EXPECT_EQ(header(framed, "X-Frame-Options"), "(0 times)");
  EXPECT_EQ(header(framed, "referrer-policy"), "no-referrer");
  EXPECT_EQ(header(framed, "Referrer-Policy"), "(0 times)");
  EXPECT_EQ(header(framed, "X-Content-Type-Options"), "nosniff");
}

}  // namespace
