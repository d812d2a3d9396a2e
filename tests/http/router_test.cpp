/*
 * Checks how the router picks a handler for a method and path, what it answers when none fits, and
 * how path ids, form bodies and query strings are turned into values or error responses. Requests
 * are built by hand and passed through the dispatch helper, so the tests open no connection. Most
 * handlers echo their own name and the captured id, which lets a test read from the body which
 * route ran and with what parameter.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/extract.h"
#include "support/dispatch.h"

namespace {

struct Answer {
  http::Response res;
  std::string seen_id;
};

// Googletest builds a new fixture for each test, so a route or host check added in one test does
// not reach the next.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto named = [](std::string name) {
      // The name is captured by value because the handler outlives this call. A route without a
      // parameter has no path_params, hence the test before reading element 0: "/" answers "home:"
      // and "/players/42" answers "profile:42".
      return [name](const http::Request& req) {
        std::string id = req.path_params.empty() ? "" : req.path_params[0];
        return http::text(200, name + ":" + id);
      };
    };
    router_.add("GET", "/", named("home"));
    router_.add("GET", "/players/new", named("form"));
    router_.add("POST", "/players/new", named("create"));
    router_.add("GET", "/players/:id", named("profile"));
    router_.add("POST", "/matches/:id/delete", named("delete"));
  }

  // The target is passed whole, query included; cutting off "?tab=x" before matching is left to
  // the code under test.
  http::Response call(const std::string& method, const std::string& target) {
    http::Request req;
    req.method = method;
    req.target = target;
    return testing_support::dispatch(router_, req);
  }

  static std::string header(const http::Response& r, const std::string& name) {
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    return "";
  }

  http::Router router_;
};

TEST_F(RouterTest, MatchesSegmentBySegment) {
  EXPECT_EQ(call("GET", "/").body, "home:");
  EXPECT_EQ(call("GET", "/players/new").body, "form:");  // a literal wins over :id
  EXPECT_EQ(call("POST", "/players/new").body, "create:");
  EXPECT_EQ(call("GET", "/players/42").body, "profile:42");
  EXPECT_EQ(call("GET", "/players/42?tab=x").body, "profile:42");
  EXPECT_EQ(call("POST", "/matches/7/delete").body, "delete:7");
  // No HEAD route is registered: the GET handler serves it, and at this level its body is still
  // there to compare.
  EXPECT_EQ(call("HEAD", "/players/9").body, "profile:9");
}

// A literal segment wins over ":id" whichever was registered first.
TEST(RouterOrder, LiteralBeatsIdInBothRegistrationOrders) {
  auto answer = [](std::string name) {
    return [name](const http::Request& req) {
      return http::text(200, name + (req.path_params.empty() ? "" : ":" + req.path_params[0]));
    };
  };
  // Only the "/players/:id" route changes place between the two rounds. In the first it comes
  // before "/players/new" and would take that path if the first match won.
  for (bool id_first : {true, false}) {
    http::Router r;
    if (id_first) r.add("GET", "/players/:id", answer("profile"));
    r.add("GET", "/players/new", answer("form"));
    r.add("GET", "/players/:id/edit", answer("edit"));
    r.add("GET", "/players/new/edit", answer("literal-edit"));
    if (!id_first) r.add("GET", "/players/:id", answer("profile"));
    auto call = [&](std::string target) {
      http::Request req;
      req.method = "GET";
      req.target = std::move(target);
      return testing_support::dispatch(r, req).body;
    };
    EXPECT_EQ(call("/players/new"), "form") << id_first;
    EXPECT_EQ(call("/players/7"), "profile:7") << id_first;
    EXPECT_EQ(call("/players/new/edit"), "literal-edit") << id_first;
    EXPECT_EQ(call("/players/8/edit"), "edit:8") << id_first;
  }
}

TEST_F(RouterTest, UnknownPathsAre404WithEmptyBody) {
  // An empty segment does not match ":id" or get dropped, so a trailing or doubled slash makes a
  // different path.
  for (const char* target : {"/players/", "/players", "//", "/players/1/", "/players/1/x", "/nope",
                             "/matches//delete", "players"}) {
    auto r = call("GET", target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "") << target;
  }
}

TEST_F(RouterTest, OtherMethodsOnKnownPathsAre405WithAllow) {
  auto r = call("POST", "/");
  EXPECT_EQ(r.status, 405);
  // HEAD is listed though only GET was registered, since GET routes answer it too.
  EXPECT_EQ(header(r, "Allow"), "GET,HEAD");
  EXPECT_EQ(header(call("DELETE", "/players/new"), "Allow"), "GET,HEAD,POST");
  auto get_delete = call("GET", "/matches/1/delete");
  EXPECT_EQ(get_delete.status, 405);
  EXPECT_EQ(header(get_delete, "Allow"), "POST");
}

TEST_F(RouterTest, AHostCheckComesBeforeEveryRoute) {
  router_.check_hosts([](std::string_view host) { return host == "club"; });
  for (const char* target : {"/", "/players/42", "/no/such/path", "/players/abc"}) {
    http::Request req;
    req.method = "GET";
    req.target = target;
    req.host = "rebound.example";
    // The unknown path shows the order: it would be 404 if routes were looked up first, but a
    // refused host makes it 400.
    auto res = testing_support::dispatch(router_, req);
    EXPECT_EQ(res.status, 400) << target;
    EXPECT_EQ(res.body, http::kHostRefusal) << target;
    req.host = "club";
    // With the right host the statuses differ by path, 404 for the unknown one, so the check is
    // just that the host refusal is gone.
    EXPECT_NE(testing_support::dispatch(router_, req).status, 400) << target;
  }
}

TEST(PathId, NonIntegerIdsAre400) {
  http::Request req;
  // The twenty nines exceed even an unsigned 64-bit integer, so overflow has to be reported and
  // not wrapped. The leading space checks that nothing is skipped before the digits.
  for (const char* raw : {"abc", "1.5", "", "99999999999999999999", " 1"}) {
    req.path_params = {raw};
    auto id = http::path_id(req);
    ASSERT_FALSE(id.ok()) << raw;
    EXPECT_EQ(id.error().status, 400) << raw;
    EXPECT_EQ(id.error().content_type, "text/plain; charset=utf-8");
  }
  // A sign is accepted: path_id checks that the text is an integer, not that it is a plausible id.
  req.path_params = {"-3"};
  EXPECT_EQ(*http::path_id(req), -3);
}

struct Form {
  std::string name;
  // Ties the field's name on the wire to the member it fills; form and query both read this list.
  static constexpr auto fields() { return std::tuple{http::field("name", &Form::name)}; }
};

TEST(FormExtractor, ChecksContentTypeThenDecodes) {
  http::Request req;
  req.body = "name=Ann";
  for (const char* type :
       {"application/x-www-form-urlencoded", "application/x-www-form-urlencoded; charset=UTF-8",
        "Application/X-WWW-Form-Urlencoded"}) {
    // The media type is compared without regard to case and its parameters are ignored.
    req.content_type = type;
    EXPECT_TRUE(http::form<Form>(req).ok()) << type;
  }
  for (const char* type :
       {"", "text/plain", "multipart/form-data; boundary=x", "application/json"}) {
    req.content_type = type;
    auto r = http::form<Form>(req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, 415) << type;
    EXPECT_EQ(r.error().body,
              "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
  }
  req.content_type = "application/x-www-form-urlencoded";
  // The body decodes well but lacks the field, which gives 422, whereas a wrong content type gives
  // 415 before the body matters.
  req.body = "other=1";
  auto missing = http::form<Form>(req);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().status, 422);
  EXPECT_EQ(missing.error().body, "Failed to deserialize form body: missing field `name`");
}

TEST(QueryExtractor, UndecodableQueriesAre400) {
  http::Request req;
  req.target = "/x?name=a&name=b";
  auto r = http::query<Form>(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().status, 400);
  EXPECT_EQ(r.error().body, "Failed to deserialize query string: duplicate field `name`");
  // "ZZ" is not a pair of hex digits, so the escape cannot be decoded.
  req.target = "/x?name=%ZZ";
  EXPECT_EQ(http::query<Form>(req).error().status, 400);
}

}  // namespace
