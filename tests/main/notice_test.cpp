// One-shot notices: what a redirect carries comes back once on the next page
// with a navigation bar, escaped, and a request carrying one bypasses the
// answer cache.
#include "main/notice.h"

#include <gtest/gtest.h>

#include <string>

#include "http/response.h"
#include "main/shell.h"

namespace {

// The cookie a browser sends back for the Set-Cookie of `res`.
std::string cookie_from(const http::Response& res) {
  // Keeps the part before the first semicolon, the name and value. Attributes such as Path stay in
  // the browser and are not sent back. Without a Set-Cookie header the result is empty.
  for (const auto& [name, value] : res.headers) {
    if (name == "Set-Cookie") return value.substr(0, value.find(';'));
  }
  return "";
}

// The target matters to the last test, where it is the expected cache key.
http::Request get_with(std::string cookie) {
  http::Request req;
  req.method = "GET";
  req.target = "/matches";
  req.cookie = std::move(cookie);
  return req;
}

// The bar stands between a heading and a table so that the tests can tell whether the notice lands
// right after the bar. A page from here starts out cacheable.
http::Response page_with_nav() {
  return http::html("<body><h1>History</h1>" + std::string(app::NAV_BAR) +
                    "<table></table></body>");
}

TEST(NoticeTest, ARedirectsNoticeShowsOnceAfterTheBarEscapedAndClearsItself) {
  auto redirect = http::see_other("/matches");
  app::Notice sent;
  sent.failed = true;
  // The texts hold what could break out of a cookie, a header or a page: tags, double quotes, a
  // semicolon and a line break.
  sent.headline = "Sent to 1 of 3 <b>recipients</b>";
  sent.lines = {"Failed to send to a@example.com: relay said \"no\"; try later",
                "Failed to send to b@example.com: timeout\nforged line"};
  sent.match_id = 12;
  app::carry_notice(redirect, sent);
  ASSERT_EQ(redirect.headers[0].first, "Location");
  const auto cookie = cookie_from(redirect);
  ASSERT_TRUE(cookie.starts_with("rallyboard_notice="));
  // Nothing of the value may end the cookie or the header early.
  EXPECT_EQ(cookie.find_first_of(" ;,\r\n\"", 0), std::string::npos);

  auto page = page_with_nav();
  // The notice is not the first cookie in the header, so it has to be found by name among the
  // others.
  app::show_carried_notice(get_with("other=1; " + cookie), page);
  const auto nav_end = page.body.find("</div>", page.body.find(R"(<div class="nav">)"));
  const auto notice = page.body.find(R"(<div class="notice" role="status")");
  ASSERT_NE(notice, std::string::npos);
  EXPECT_GT(notice, nav_end);
  EXPECT_LT(notice, page.body.find("<table>"));
  EXPECT_NE(page.body.find("Sent to 1 of 3 &lt;b&gt;recipients&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.body.find("<li>Failed to send to a@example.com: relay said &quot;no&quot;; try "
                           "later</li>"),
            std::string::npos);
  // A line break inside a detail only starts another item, never markup.
  EXPECT_NE(page.body.find("<li>forged line</li>"), std::string::npos);
  EXPECT_NE(page.body.find(R"(href="/matches/12/edit")"), std::string::npos);
  EXPECT_NE(page.body.find(R"(action="/matches/12/delete")"), std::string::npos);
  // A page with a notice in it is meant for one reader, once. Left cacheable, it could be served
  // again to requests that carry no notice.
  EXPECT_FALSE(page.cacheable);
  ASSERT_TRUE(page.headers.first("Set-Cookie"));
  // An empty value with Max-Age=0 makes the browser drop the cookie at once, and this is what
  // keeps the notice from showing on the following page.
  EXPECT_TRUE(
      page.headers.first("Set-Cookie")->starts_with("rallyboard_notice=; Path=/; Max-Age=0"));

  // The browser sends no cookie any more: the page is as without notices.
  auto next = page_with_nav();
  app::show_carried_notice(get_with("other=1"), next);
  EXPECT_EQ(next.body, page_with_nav().body);
  EXPECT_FALSE(next.headers.first("Set-Cookie"));
  EXPECT_TRUE(next.cacheable);
}

TEST(NoticeTest, AnswersThatCannotShowItLeaveItForTheNextPage) {
  auto redirect = http::see_other("/matches");
  app::carry_notice(redirect, app::notice_of("Recorded"));
  const auto req = get_with(cookie_from(redirect));
  // An error text, a JSON answer and a page without the bar have no place for a notice. Not
  // clearing the cookie is the point: the browser sends it again, and the next page with a bar can
  // show it.
  for (auto res : {http::text(404, "Match not found"), http::json("[]"),
                   http::html("<body>the public daily page has no bar</body>")}) {
    const auto before = res.body;
    app::show_carried_notice(req, res);
    EXPECT_EQ(res.body, before);
    EXPECT_FALSE(res.headers.first("Set-Cookie"));
  }
  auto post = get_with(req.cookie);
  post.method = "POST";
  // This page does have the bar, so the method alone is what keeps the notice back.
  auto res = page_with_nav();
  app::show_carried_notice(post, res);
  EXPECT_FALSE(res.headers.first("Set-Cookie"));
}

TEST(NoticeTest, ACookieNotInOurFormIsClearedWithoutShowingAnything) {
  // The first two fail as a tag and as a bad percent escape. The third starts like a real notice
  // but has "abc" on its second line, which is empty in the valid cookie used in the last test.
  // Clearing them keeps the browser from sending the same junk with each request.
  for (std::string junk : {"rallyboard_notice=%3Cscript%3E", "rallyboard_notice=%ZZ",
                           "rallyboard_notice=ok%0Aabc%0AHi"}) {
    SCOPED_TRACE(junk);
    auto res = page_with_nav();
    app::show_carried_notice(get_with(junk), res);
    EXPECT_EQ(res.body.find("notice"), std::string::npos);
    EXPECT_TRUE(res.headers.first("Set-Cookie"));
  }
}

TEST(NoticeTest, AListTooLongForACookieIsCutAndCounted) {
  app::Notice n = app::notice_of("Sent to 0 of 300");
  // The lines come to about 17,000 characters, far beyond the roughly 4,096 bytes browsers accept
  // for a cookie. An oversized cookie would be dropped whole and the notice lost with it.
  for (int i = 0; i < 300; ++i) {
    n.lines.push_back("Failed to send to player" + std::to_string(i) +
                      "@example.com: Connection refused");
  }
  auto redirect = http::see_other("/daily");
  app::carry_notice(redirect, n);
  const auto cookie = cookie_from(redirect);
  EXPECT_LT(cookie.size(), 4000u);
  auto back = app::carried_notice(get_with(cookie));
  ASSERT_TRUE(back);
  ASSERT_GT(back->lines.size(), 10u);
  ASSERT_LT(back->lines.size(), 300u);
  EXPECT_EQ(back->lines[0], n.lines[0]);
  // The closing line takes the place of what was cut and is not itself counted as kept. With 60
  // lines back, for example, 59 are real and it reads "… and 241 more".
  EXPECT_EQ(back->lines.back(),
            "… and " + std::to_string(300 - (back->lines.size() - 1)) + " more");
}

TEST(NoticeTest, ARequestCarryingANoticeHasNoCacheKey) {
  // Wraps a key function that would otherwise accept any request. With a notice in the cookie the
  // result is nullopt, so the request is neither answered from the cache nor stored in it; an
  // unrelated cookie leaves the key as it was.
  const auto key = app::unless_notice(
      [](const http::Request& req) -> std::optional<std::string> { return req.target; });
  EXPECT_EQ(key(get_with("other=1")), "/matches");
  EXPECT_EQ(key(get_with("rallyboard_notice=ok%0A%0AHi")), std::nullopt);
}

}  // namespace
