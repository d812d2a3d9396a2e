#include "http/origin.h"

#include <gtest/gtest.h>

#include "http/browser_headers.h"

namespace {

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
  for (const auto& c : cases) {
    EXPECT_EQ(http::is_cross_site(c.sec_fetch_site, c.origin, c.host), c.cross_site) << c.what;
  }
}

TEST(Origin, ReadsTheRequestsHeaders) {
  http::Request req;
  req.host = "127.0.0.1:3000";
  EXPECT_FALSE(http::is_cross_site(req));
  req.origin = "http://localhost:3000";
  EXPECT_TRUE(http::is_cross_site(req));
}

TEST(Origin, SameOriginUrlTakesAPath) {
  EXPECT_TRUE(http::is_same_origin_url("http://127.0.0.1:3000/matches?x=1", "127.0.0.1:3000"));
  EXPECT_TRUE(http::is_same_origin_url("http://127.0.0.1:3000", "127.0.0.1:3000"));
  EXPECT_FALSE(http::is_same_origin_url("http://127.0.0.1:3999/", "127.0.0.1:3000"));
  EXPECT_FALSE(http::is_same_origin_url("/matches", "127.0.0.1:3000"));
}

TEST(BrowserHeaders, AddedUnlessSetAndNoFrameDenialForFrameablePages) {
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
  framed.headers.add("referrer-policy", "no-referrer");
  http::add_browser_headers(framed);
  EXPECT_EQ(header(framed, "X-Frame-Options"), "(0 times)");
  EXPECT_EQ(header(framed, "referrer-policy"), "no-referrer");
  EXPECT_EQ(header(framed, "Referrer-Policy"), "(0 times)");
  EXPECT_EQ(header(framed, "X-Content-Type-Options"), "nosniff");
}

}  // namespace
