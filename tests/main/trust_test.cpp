/*
 * Sends hand-built requests through a router in the same process and checks the status, headers,
 * body and database rows that come back. Small free functions build the requests and read the
 * responses, and the fixture adds a row count and a login whose cookie is then sent to the same
 * router. Some tests run the whole application with or without a password, two wrap their own
 * counting handlers in a guard, and two feed tables of input to plain functions. A refusal is
 * usually checked twice, by its status and by the handler having left no trace.
 */
#include "main/trust.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/routes.h"
#include "main/shell.h"
#include "support/dispatch.h"
#include "support/temp_db.h"

namespace {

// The form bodies below spell this out again with '+' for each space, so they must change together
// with it.
constexpr const char* kPassword = "correct horse";
// The accepted Origin and the accepted Referer below repeat this host and port, while the first
// refused Origin differs from it in the port alone.
constexpr const char* kHost = "127.0.0.1:3000";

// Names are compared exactly, case included, and the first match wins. A missing header and an
// empty one both give "", so a check against "" accepts either.
std::string header(const http::Response& res, std::string_view name) {
  for (const auto& [n, v] : res.headers) {
    if (n == name) return v;
  }
  return "";
}

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The request is taken by value, so the default Host never reaches the caller's copy and a request
// can be changed and sent again.
http::Response call(const http::Router& router, http::Request req) {
  if (req.host.empty()) req.host = kHost;
  return testing_support::dispatch(router, req);
}

// Sets no origin, fetch site, cookie or client address: the request passes the cross-site check
// and counts as logged out until a test adds more. `body` must already be form-encoded.
http::Request post(std::string target, std::string body = "") {
  http::Request req;
  req.method = "POST";
  req.target = std::move(target);
  req.content_type = "application/x-www-form-urlencoded";
  req.body = std::move(body);
  return req;
}

http::Request get(std::string target) {
  http::Request req;
  req.method = "GET";
  req.target = std::move(target);
  return req;
}

class TrustTest : public testing_support::TempDbTest {
 protected:
  // A read that yields no value gives -1, which no real count can equal, so it cannot pass for an
  // empty table.
  std::int64_t player_count() {
    return db_->fetch_one<std::int64_t>("SELECT COUNT(*) FROM players").value_or(-1);
  }

  // Logs in on `router`; returns the Cookie header to send afterwards.
  std::string log_in(const http::Router& router) {
    auto res = call(router, post("/login", std::string("password=correct+horse&next=%2Fplayers")));
    // These are EXPECTs because ASSERT needs a function returning void. After a failed login the
    // caller therefore still runs, with whatever cookie text was found.
    EXPECT_EQ(res.status, 303);
    EXPECT_EQ(header(res, "Location"), "/players");
    auto cookie = header(res, "Set-Cookie");
    EXPECT_TRUE(has(cookie, "; HttpOnly")) << cookie;
    EXPECT_TRUE(has(cookie, "; SameSite=Strict")) << cookie;
    // 43200 seconds are 12 hours.
    EXPECT_TRUE(has(cookie, "; Max-Age=43200")) << cookie;
    // Keeps the name=value part and drops the attributes, as a browser does when it sends a cookie
    // back.
    return cookie.substr(0, cookie.find(';'));
  }
};

TEST_F(TrustTest, CrossSiteWritesAreRefusedBeforeTheHandler) {
  // Empty options mean no password, so a write that passes the cross-site check reaches its
  // handler and the 303 is the handler's own redirect.
  auto router = app::build_router(state_, {});
  struct Case {
    const char* origin;
    const char* fetch_site;
    int status;
  };
  // Either header alone is enough to refuse: a foreign or "null" origin without a fetch site, or a
  // cross-site fetch without an origin. A request with neither header is let through.
  const Case cases[] = {
      {"http://127.0.0.1:3999", "", 403},
      {"null", "", 403},
      {"", "cross-site", 403},
      {"http://127.0.0.1:3000", "same-origin", 303},
      {"", "", 303},
  };
  int created = 0;
  for (const auto& c : cases) {
    // Gives the two accepted writes different names: the fourth case sends P3030 (0 + 10 * 303)
    // and the fifth P3031, while the refused ones send P4030.
    auto req = post("/players/new", "name=P" + std::to_string(created + 10 * c.status));
    req.origin = c.origin;
    req.sec_fetch_site = c.fetch_site;
    auto res = call(router, req);
    EXPECT_EQ(res.status, c.status) << c.origin << c.fetch_site;
    if (c.status == 403) {
      EXPECT_EQ(res.body, app::kCrossSiteRefusal);
    }
    if (c.status == 303) ++created;
    // Counted after each case, since a 403 alone would not show whether the handler had already
    // stored the player.
    EXPECT_EQ(player_count(), created);
  }

  // Reads stay open to any origin; unknown paths and methods answer as before.
  auto page = get("/players");
  page.origin = "http://evil.example";
  page.sec_fetch_site = "cross-site";
  EXPECT_EQ(call(router, page).status, 200);
  auto wrong_method = post("/players");
  wrong_method.origin = "http://evil.example";
  EXPECT_EQ(call(router, wrong_method).status, 405);
  EXPECT_EQ(call(router, get("/login")).status, 404) << "no login without a password";
}

TEST_F(TrustTest, WithoutAPasswordPagesAreUntouched) {
  auto router = app::build_router(state_, {});
  auto res = call(router, get("/"));
  EXPECT_TRUE(has(res.body, app::NAV_BAR));
  EXPECT_FALSE(has(res.body, "Log in"));
  // Without a password the page does not depend on the cookie, so caches need not tell visitors
  // apart.
  EXPECT_EQ(header(res, "Vary"), "");
  EXPECT_FALSE(res.frameable);
}

TEST_F(TrustTest, EveryWriteRouteNeedsALoginSoDoLaterOnes) {
  http::Router router;
  auto organiser = std::make_shared<app::Organiser>(app::TrustOptions{kPassword});
  app::GuardedRouter r(router, organiser, {"localhost"});
  int calls = 0;
  auto counted = [&calls](const http::Request&) {
    ++calls;
    return http::html("<p>done</p>");
  };
  // Nothing here asks for a login: adding a POST route through the guard is enough to get one.
  r.add("POST", "/someday/:id/new-thing", counted);
  r.add("GET", "/someday/:id", counted);
  r.add("GET", "/daily/public", counted);

  auto res = call(router, post("/someday/7/new-thing"));
  EXPECT_EQ(res.status, 303);
  // With no Referer to go back to, `next` is the path of the write itself.
  EXPECT_EQ(header(res, "Location"), "/login?next=/someday/7/new-thing");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(call(router, get("/someday/7")).status, 200);
  EXPECT_EQ(calls, 1);
  // Both GET routes share one handler, which sets nothing about framing, so the difference comes
  // from the guard and the path.
  EXPECT_FALSE(call(router, get("/someday/7")).frameable);
  EXPECT_TRUE(call(router, get("/daily/public")).frameable);
}

// A route's busy handler answers in its place, so the same guard stands
// before it: no login, no send report.
TEST_F(TrustTest, TheBusyHandlerIsGuardedLikeItsRoute) {
  http::Router router;
  auto organiser = std::make_shared<app::Organiser>(app::TrustOptions{kPassword});
  app::GuardedRouter r(router, organiser, {"localhost"});
  int calls = 0;
  r.add(
      "POST", "/mail/:id/send", [](const http::Request&) { return http::html("<p>sent</p>"); },
      http::Lane::kBlocking, {},
      [&calls](const http::Request&) {
        ++calls;
        return http::html("<p>not sent</p>");
      });
  // Fetches the busy handler and calls it directly, which spares the test from having to fill the
  // blocking lane.
  auto match = router.resolve("POST", "/mail/7/send");
  ASSERT_NE(match.when_busy, nullptr);
  auto req = post("/mail/7/send");
  // This request bypasses `call`, so the Host has to be set by hand.
  req.host = kHost;
  auto res = (*match.when_busy)(req);
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(header(res, "Location"), "/login?next=/mail/7/send");
  req.origin = "http://evil.example";
  // The request still has no login, yet the answer is now 403 and not the redirect: the cross-site
  // check comes first.
  EXPECT_EQ((*match.when_busy)(req).status, 403);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(router.resolve("POST", "/mail/7/send").lane, http::Lane::kBlocking);
}

TEST_F(TrustTest, PasswordModeLoginWritesAndLogout) {
  auto router = app::build_router(state_, {kPassword});

  // Without a login: back to the form page the write came from.
  auto refused = post("/players/new", "name=Ann");
  refused.referer = "http://127.0.0.1:3000/players/new?x=1&y=%C3%A9";
  auto res = call(router, refused);
  EXPECT_EQ(res.status, 303);
  // The query is escaped once more so that it stays inside `next`: '?' becomes %3F, '&' becomes
  // %26, and the '%' of %C3 becomes %25, giving %25C3. Decoding once restores the Referer's path
  // and query.
  EXPECT_EQ(header(res, "Location"), "/login?next=/players/new%3Fx%3D1%26y%3D%25C3%25A9");
  refused.referer = "http://evil.example/players";
  // A Referer from another host is ignored, and `next` falls back to the path that was posted to.
  EXPECT_EQ(header(call(router, refused), "Location"), "/login?next=/players/new");
  EXPECT_EQ(player_count(), 0);

  // The login form keeps where to go next, escaped.
  auto form = call(router, get("/login?next=%2Fbalance%3Fp1%3D1%22"));
  EXPECT_EQ(form.status, 200);
  // The %22 in the query is decoded to a quote, which must come out as &quot; or it would end the
  // value attribute early.
  EXPECT_TRUE(has(form.body, R"(name="next" value="/balance?p1=1&quot;")")) << form.body;
  EXPECT_TRUE(has(form.body, R"(type="password")"));

  // Differs from the right password only in the case of its last letter.
  auto wrong = call(router, post("/login", "password=correct+horsE&next=%2Fplayers"));
  EXPECT_EQ(wrong.status, 401);
  EXPECT_TRUE(has(wrong.body, "Wrong password."));
  EXPECT_EQ(header(wrong, "Set-Cookie"), "");

  const std::string cookie = log_in(router);
  auto write = post("/players/new", "name=Ann");
  // The login cookie comes second, so it has to be found among others and not just at the start of
  // the header.
  write.cookie = "theme=dark; " + cookie;
  res = call(router, write);
  EXPECT_EQ(res.status, 303);
  // A refused write answers 303 as well, so it is the Location and the row count that prove this
  // one was stored.
  EXPECT_EQ(header(res, "Location"), "/players");
  EXPECT_EQ(player_count(), 1);

  // The navigation bar says which state a page was built for.
  auto page = get("/players?sort=x");
  auto logged_out = call(router, page);
  EXPECT_TRUE(
      has(logged_out.body, R"(<a href="/login?next=/players%3Fsort%3Dx" class="btn">Log in</a>)"));
  EXPECT_FALSE(has(logged_out.body, "Log out"));
  // One URL now has two versions, and a cache must not hand one visitor's version to the other.
  EXPECT_EQ(header(logged_out, "Vary"), "Cookie");
  page.cookie = cookie;
  auto logged_in = call(router, page);
  EXPECT_TRUE(has(logged_in.body, R"(<form method="POST" action="/logout")"));
  EXPECT_TRUE(has(logged_in.body, ">Log out</button>"));
  EXPECT_FALSE(has(logged_in.body, "Log in"));
  EXPECT_TRUE(has(logged_in.body, "🎾 Record Match</a>")) << "the rest of the bar stays";

  // Logging out ends the session on the server, not just in the browser.
  auto out = post("/logout");
  out.cookie = cookie;
  res = call(router, out);
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(header(res, "Location"), "/");
  EXPECT_TRUE(has(header(res, "Set-Cookie"), "Max-Age=0"));
  // `write` still carries the cookie from before the logout, which a browser would have dropped,
  // so the refusal must come from the server's own state.
  write.body = "name=Ben";
  EXPECT_EQ(call(router, write).status, 303);
  EXPECT_EQ(header(call(router, write), "Location"), "/login?next=/players/new");
  EXPECT_EQ(player_count(), 1);

  // Logging in is a write like any other: not from another site.
  auto foreign_login = post("/login", "password=correct+horse");
  foreign_login.origin = "http://evil.example";
  EXPECT_EQ(call(router, foreign_login).status, 403);
}

// Every page of the table shows the login state it was built for, so a
// page that ignores it cannot be added unnoticed.
TEST_F(TrustTest, EveryPageShowsItsLoginState) {
  add_player("Ann");
  // The paths below that name id 1 need these rows to have something to show.
  insert_match("singles", 11, 5, {{1, 1, 10, 1510}});
  auto router = app::build_router(state_, {kPassword});
  const std::string cookie = log_in(router);
  for (const std::string target :
       {"/", "/leaderboard", "/players", "/players/new", "/players/1", "/players/1/edit",
        "/matches", "/matches/new", "/matches/1/edit", "/balance?p1=1", "/sessions",
        "/sessions/1/preview", "/daily", "/login?next=/x"}) {
    auto out = call(router, get(target));
    EXPECT_EQ(out.status, 200) << target;
    // Slashes stay and the rest is escaped, so /balance?p1=1 becomes /balance%3Fp1%3D1. The line
    // break and the twelve spaces are part of the text searched for, so re-indenting the
    // navigation's markup fails this test.
    const auto link = "<a href=\"/login?next=" + app::percent_encode(target, "/") +
                      "\" class=\"btn\">Log in</a>\n            <a "
                      "href=\"/login?next=/matches/new\" class=\"btn btn-success\">Log in to "
                      "record</a>";
    EXPECT_TRUE(has(out.body, link)) << target;
    auto as_organiser = get(target);
    as_organiser.cookie = cookie;
    auto in = call(router, as_organiser);
    EXPECT_TRUE(has(in.body, "Log out</button></form>\n            <a href=\"/matches/new\""))
        << target;
    EXPECT_FALSE(has(in.body, "Log in</a>")) << target;
  }
}

// Logged out, a member meets the login where each organiser control would
// be, and it leads back to the page; logged in, the controls are there.
TEST_F(TrustTest, LoggedOutPagesOfferTheLoginInPlaceOfEveryControl) {
  add_player("Ann");
  add_player("Bob");
  ASSERT_TRUE(db_->execute("UPDATE players SET email = 'ann@example.com' WHERE id = 1").ok());
  insert_match("singles", 11, 5, {{1, 1, 10, 1510}, {2, 2, -10, 1490}});
  auto router = app::build_router(state_, {kPassword});
  const std::string cookie = log_in(router);
  // Gives the season pages below something to show. It goes through the router, so it needs the
  // cookie like any other write.
  auto season = post("/seasons", "name=Winter&first_day=2000-01-01&last_day=");
  season.cookie = cookie;
  ASSERT_EQ(call(router, season).status, 303);

  // What an organiser presses on these pages.
  const std::vector<std::string> controls = {"➕ Add New Player</a>",
                                             "Create Player</button>",
                                             "Save Changes</button>",
                                             "🏁 Retire Player</button>",
                                             "✏️ Edit Profile</a>",
                                             ">Edit</a>",
                                             "🗑️</button>",
                                             "Record Match</button>",
                                             "Remove this match</button>",
                                             "📧 Send Session Summary</button>",
                                             "📧 Send Daily Summary</button>",
                                             "Create Season</button>",
                                             "Rename Season</button>",
                                             "End Season</button>",
                                             "<a href=\"/matches/new\""};
  // Returns the labels found and not just a yes or no, so a failure names the controls that were
  // left on the page.
  auto shown = [&](const std::string& body) {
    std::vector<std::string> found;
    for (const auto& c : controls) {
      if (has(body, c)) found.push_back(c);
    }
    return found;
  };
  for (const std::string target :
       {"/players", "/players/new", "/players/1", "/players/1/edit", "/matches", "/matches/new",
        "/matches/1/edit", "/sessions/1/preview", "/daily", "/seasons", "/seasons/1"}) {
    auto out = call(router, get(target));
    ASSERT_EQ(out.status, 200) << target;
    // The class attribute is left open on purpose, so this matches both a "btn" and a "btn
    // btn-success" link.
    const auto here =
        "<a href=\"/login?next=" + app::percent_encode(target, "/") + "\" class=\"btn";
    // The last: the first is the navigation's "Log in".
    const auto at = out.body.rfind(here);
    const auto end = out.body.find('>', at);
    // 21 is the length of the compared text, from the '>' that closes the tag to the end of </a>.
    // The npos test must come first, because `compare` throws when its position lies past the end.
    EXPECT_TRUE(at != std::string::npos && out.body.compare(end, 21, ">Log in to record</a>") == 0)
        << target << " has no login back to itself";
    EXPECT_EQ(shown(out.body), std::vector<std::string>{}) << target;

    auto as_organiser = get(target);
    as_organiser.cookie = cookie;
    auto in = call(router, as_organiser);
    EXPECT_FALSE(has(in.body, "Log in to record")) << target;
    // The navigation's link to the match form already counts as one, so two means that the page
    // has a control of its own.
    EXPECT_GE(shown(in.body).size(), 2u) << target;
  }
  // The navigation's own Record Match leads to the form after the login.
  EXPECT_TRUE(has(call(router, get("/")).body,
                  "<a href=\"/login?next=/matches/new\" class=\"btn btn-success\">Log in to "
                  "record</a>"));
}

TEST_F(TrustTest, ThrottledLoginsRefuseEvenTheRightPassword) {
  auto router = app::build_router(state_, {kPassword});
  auto attempt = [&](const char* body) {
    auto req = post("/login", body);
    // All attempts share one address, so their failures add up.
    req.client_address = "192.0.2.1";
    return call(router, req);
  };
  for (int i = 0; i < app::LoginThrottle::kDelayFrom; ++i) {
    EXPECT_EQ(attempt("password=guess").status, 401);
  }
  // Has to follow within the one-second delay, so nothing slow belongs between the loop and this
  // line.
  auto res = attempt("password=correct+horse");
  EXPECT_EQ(res.status, 429);
  EXPECT_EQ(res.body, "Too many failed logins, try again in 1 s");
  EXPECT_EQ(header(res, "Retry-After"), "1");
  EXPECT_EQ(header(res, "Set-Cookie"), "");
  // Another address is not held up.
  EXPECT_EQ(call(router, post("/login", "password=correct+horse")).status, 303);
}

TEST(ClientAddress, RightMostHopThatIsNoTrustedProxy) {
  const std::vector<std::string> proxies = {"10.0.0.1", "10.0.0.2", "2001:db8::1"};
  struct Case {
    const char* peer;
    const char* forwarded_for;
    const char* client;
  };
  // The header counts only when the peer is a listed proxy. It is then read from the right,
  // skipping proxies and empty entries, up to the first other address; if all are proxies, the
  // left-most is the answer. An entry that is no bare address, such as one with a port or
  // brackets, ends the reading and leaves the peer. IPv4 addresses mapped into IPv6 match their
  // plain form, and IPv6 results come out in short lower case.
  const Case cases[] = {
      {"192.0.2.7", "", "192.0.2.7"},
      {"192.0.2.7", "198.51.100.1", "192.0.2.7"},  // forged by an untrusted peer
      {"10.0.0.1", "", "10.0.0.1"},
      {"10.0.0.1", "198.51.100.1", "198.51.100.1"},
      {"10.0.0.1", "203.0.113.5, 198.51.100.1", "198.51.100.1"},  // the left one is the client's
      {"10.0.0.1", "198.51.100.1,10.0.0.2", "198.51.100.1"},
      {"10.0.0.1", "198.51.100.1 , ::ffff:10.0.0.2", "198.51.100.1"},
      {"10.0.0.1", "10.0.0.2, 10.0.0.1", "10.0.0.2"},
      {"10.0.0.1", "2001:DB8:0::9", "2001:db8::9"},
      {"10.0.0.1", "198.51.100.1, unknown", "10.0.0.1"},
      {"10.0.0.1", "198.51.100.1:4711", "10.0.0.1"},
      {"10.0.0.1", ", 198.51.100.1,,", "198.51.100.1"},
      {"10.0.0.1", " , ", "10.0.0.1"},
      {"10.0.0.1", "[2001:db8::9]", "10.0.0.1"},
      {"10.0.0.1", "198.51.100.1\r\nX: y", "10.0.0.1"},
      {"::ffff:10.0.0.1", "198.51.100.1", "198.51.100.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::client_address(c.peer, c.forwarded_for, proxies), c.client)
        << c.peer << " / " << c.forwarded_for;
  }
}

TEST_F(TrustTest, BehindATrustedProxyClientsAreThrottledApart) {
  app::TrustOptions options{kPassword};
  options.trusted_proxies = {"10.0.0.1"};
  auto router = app::build_router(state_, options);
  auto attempt = [&](const char* peer, const char* forwarded_for, const char* body) {
    auto req = post("/login", body);
    req.client_address = peer;
    req.forwarded_for = forwarded_for;
    return call(router, req).status;
  };
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < app::LoginThrottle::kDelayFrom; ++i) {
    EXPECT_EQ(attempt("10.0.0.1", "198.51.100.66", "password=guess"), 401);
  }
  EXPECT_EQ(attempt("10.0.0.1", "198.51.100.66", "password=correct+horse"), 429);
  // Same peer as the throttled attempts but another forwarded client, so failures are counted by
  // client and not by proxy.
  EXPECT_EQ(attempt("10.0.0.1", "203.0.113.5", "password=correct+horse"), 303);
  // A header from a peer that is no proxy names nobody else.
  EXPECT_EQ(attempt("192.0.2.9", "198.51.100.66", "password=correct+horse"), 303);
  // Ends the capture begun before the first attempt, so the log covers all the logins above.
  auto log = ::testing::internal::GetCapturedStderr();
  // The line break pins the end of the address, so nothing may follow it on the line.
  EXPECT_TRUE(has(log, "Failed organiser login from 198.51.100.66\n")) << log;
  EXPECT_FALSE(has(log, "from 10.0.0.1")) << log;
}

TEST(LocalPath, OnlyPathsOnThisServer) {
  struct Case {
    const char* next;
    const char* kept;
  };
  // Whatever is not kept becomes "/". Browsers read both "//" and "/\" at the start as the
  // beginning of another host, and a line break would let the rest pass as a header of its own.
  // Spaces and raw non-ASCII bytes are refused too, so such characters must arrive
  // percent-encoded.
  const Case cases[] = {
      {"/matches", "/matches"},
      {"/balance?p1=1&p2=2", "/balance?p1=1&p2=2"},
      {"", "/"},
      {"matches", "/"},
      {"//evil.example/x", "/"},
      {"/\\evil.example", "/"},
      {"https://evil.example/", "/"},
      {"/a b", "/"},
      {"/a\r\nSet-Cookie: x=1", "/"},
      {"/caf\xc3\xa9", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::local_path_or_root(c.next), c.kept) << c.next;
  // Made of allowed characters only, so its 5001 bytes are the one reason to refuse it.
  EXPECT_EQ(app::local_path_or_root("/" + std::string(5000, 'a')), "/");
}

}  // namespace
