/*
 * Tests the answer cache twice over: directly, with recording waiters, and behind a real server on
 * a loopback port. In the direct tests the first join on a key and version returns a lead, later
 * joins return null and wait, and the lead's finish hands the result to all of them and may keep
 * it for find. The data version comes from a clock the tests move by hand, so staleness is decided
 * by explicit steps and not by time. The server tests count handler calls and read raw replies to
 * tell hits, shared misses and rebuilds apart. In them the clock, cache and router are declared
 * before the server, which uses them until it is destroyed.
 */
#include "http/answer_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/server.h"
#include "support/loopback_client.h"
#include "support/loopback_server.h"

namespace {

using namespace std::chrono_literals;
using http::AnswerCache;
using testing_support::exchange;
using testing_support::header_value;
using testing_support::request_text;

// The version the tests move by hand.
struct Clock {
  // Atomic because in the server tests the test thread writes it while server threads read it.
  std::atomic<std::uint64_t> now{1};
  AnswerCache::VersionSource source() {
    // The returned function holds a pointer to this object, so the Clock must stay in place and
    // outlive each cache built from it. The time it is passed is ignored.
    return [this](AnswerCache::Clock::time_point) -> std::optional<AnswerCache::Version> {
      return AnswerCache::Version{now};
    };
  }
};

// Keeps what each waiter was told; an answer for the leader alone is
// recorded as null, with its body in `alone`.
struct Recorder : AnswerCache::Waiter {
  // The cache takes ownership of the recorder, so what it hears is written to vectors that belong
  // to the test and can be read after the recorder is gone.
  explicit Recorder(std::vector<http::AnswerPtr>& out, std::vector<std::string>* alone = nullptr)
      : out(out), alone(alone) {}
  void done(http::AnswerPtr answer) override { out.push_back(std::move(answer)); }
  void done_alone(http::Response response) override {
    // Both vectors are filled so that a test can count all the waiters in `out` and still see
    // which of them got a body of its own.
    out.push_back(nullptr);
    if (alone) alone->push_back(response.body);
  }
  std::vector<http::AnswerPtr>& out;
  std::vector<std::string>* alone;
};

http::Response page(std::string body) { return http::html(std::move(body)); }

TEST(AnswerCache, ConcurrentMissesShareOneLeaderAndItsAnswer) {
  Clock clock;
  AnswerCache cache(1 << 20, clock.source());
  std::vector<http::AnswerPtr> got;
  auto lead = cache.join("/", {1}, std::make_unique<Recorder>(got));
  // A null lead would be dereferenced further down, so this one has to stop the test.
  ASSERT_TRUE(lead);
  EXPECT_FALSE(cache.join("/", {1}, std::make_unique<Recorder>(got)));
  EXPECT_FALSE(cache.join("/", {1}, std::make_unique<Recorder>(got)));
  // Another key, or the same key at another version, leads its own flight.
  auto other = cache.join("/x", {1}, std::make_unique<Recorder>(got));
  EXPECT_TRUE(other);
  lead->finish(page("home"), true);
  // Three and not four: the waiter for "/x" belongs to a flight that has not been finished.
  ASSERT_EQ(got.size(), 3u);
  // These compare pointers, so they show that one answer object is shared and not merely that
  // equal copies were made.
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0], got[2]);
  EXPECT_EQ(got[0]->response().body, "home");
  EXPECT_FALSE(got[0]->etag().empty());
  // Once the flight is over the same object is found under its key, without another lead.
  EXPECT_EQ(cache.find("/", {1}), got[0]);
}

// An answer too large to keep serves its flight alone: it is gzipped when
// a waiter of the flight takes gzip, and only then. A kept one always is,
// for the hits to come.
TEST(AnswerCache, OnlyAKeptAnswerOrAWaiterThatTakesGzipHasItGzipped) {
  struct Case {
    const char* name;
    std::size_t body;  // bytes; the cache keeps 8 KiB at most
    bool leader_gzip;
    bool waiter_gzip;
    bool gzipped;
  };
  const Case cases[] = {
      {"too large, nobody takes gzip", 16384, false, false, false},
      {"too large, the leader takes gzip", 16384, true, false, true},
      {"too large, a waiter takes gzip", 16384, false, true, true},
      {"kept, nobody takes gzip", 2048, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clock clock;
    // The limit for a single answer is an eighth of the room, here 8192 bytes. The 16384-byte
    // bodies are therefore over it and the 2048-byte body is under it.
    AnswerCache cache(64 * 1024, clock.source());
    std::vector<http::AnswerPtr> got;
    auto waiter = [&](bool gzip) {
      auto w = std::make_unique<Recorder>(got);
      // This has to be set before the join, which takes the waiter away from the test.
      w->takes_gzip = gzip;
      return w;
    };
    auto lead = cache.join("/", {1}, waiter(c.leader_gzip));
    ASSERT_TRUE(lead);
    EXPECT_FALSE(cache.join("/", {1}, waiter(c.waiter_gzip)));
    lead->finish(page(std::string(c.body, 'a')), true);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[0], got[1]);
    // The third case is the telling one: the leader does not take gzip, but the waiter that joined
    // later does, so the whole flight's wishes must be looked at when it finishes.
    EXPECT_EQ(got[0]->gzipped().has_value(), c.gzipped);
    EXPECT_EQ(cache.find("/", {1}) != nullptr, c.body <= 8 * 1024);
  }
}

TEST(AnswerCache, ACookieAnswerGoesToItsLeaderAloneAndIsNotKept) {
  Clock clock;
  AnswerCache cache(1 << 20, clock.source());
  std::vector<http::AnswerPtr> got;
  std::vector<std::string> alone;
  auto lead = cache.join("/", {1}, std::make_unique<Recorder>(got, &alone));
  ASSERT_TRUE(lead);
  EXPECT_FALSE(cache.join("/", {1}, std::make_unique<Recorder>(got, &alone)));
  EXPECT_FALSE(cache.join("/", {1}, std::make_unique<Recorder>(got, &alone)));
  auto res = page("yours");
  // Written in lower case here and in the usual case below, because header names are matched
  // without regard to case.
  res.headers.add("set-cookie", "token=1");
  lead->finish(std::move(res), true);
  // One entry means one waiter was served through done_alone. The two followers are told null
  // through done, which leaves them to make their own answer.
  EXPECT_EQ(alone, std::vector<std::string>{"yours"});
  ASSERT_EQ(got.size(), 3u);
  for (const auto& answer : got) EXPECT_EQ(answer, nullptr) << "waiters make their own";
  EXPECT_EQ(cache.entries(), 0u);
  EXPECT_FALSE(cache.find("/", {1}));

  auto with_cookie = page("x");
  with_cookie.headers.add("Set-Cookie", "a=1");
  // The rule holds in share itself too, so a cookie answer cannot become a shared one by a path
  // that goes round the flight.
  EXPECT_EQ(http::SharedAnswer::share(std::move(with_cookie), "\"t\""), nullptr);
}

TEST(AnswerCache, GivesOutOnlyWhatWasReadAtTheCurrentVersion) {
  Clock clock;
  AnswerCache cache(1 << 20, clock.source());
  std::vector<http::AnswerPtr> got;
  // No flight is open on this key, so the join returns a lead that can be finished at once.
  cache.join("/", {1}, std::make_unique<Recorder>(got))->finish(page("old"), true);
  ASSERT_TRUE(cache.find("/", {1}));
  // The order of these two lookups matters. Asking for version 2 finds the entry of version 1 out
  // of date and drops it, so the lookup for version 1 that succeeded above now fails.
  EXPECT_FALSE(cache.find("/", {2}));
  EXPECT_FALSE(cache.find("/", {1})) << "a passed version is dropped";

  // Not kept: the handler said so, or the data moved while it read.
  cache.join("/a", {1}, std::make_unique<Recorder>(got))->finish(page("failed"), false);
  EXPECT_FALSE(cache.find("/a", {1}));
  auto lead = cache.join("/b", {1}, std::make_unique<Recorder>(got));
  // The version moves between the join and the finish, so the body may mix old and new data. The
  // `true` passed to finish is then not enough to have it kept, under either version.
  clock.now = 2;
  lead->finish(page("read before a commit"), true);
  EXPECT_FALSE(cache.find("/b", {1}));
  EXPECT_FALSE(cache.find("/b", {2}));
  // The waiter was still served. Being unfit to keep only costs the answer its tag, which would
  // otherwise promise that the content can be checked again later.
  EXPECT_TRUE(got.back()->etag().empty()) << "no ETag on an answer that is not kept";
  EXPECT_EQ(cache.entries(), 0u);
}

TEST(AnswerCache, StaysWithinItsBytesDroppingTheLeastRecentlyUsed) {
  Clock clock;
  const std::size_t budget = 64 * 1024;
  AnswerCache cache(budget, clock.source());
  std::vector<http::AnswerPtr> got;
  auto keep = [&](const std::string& key, std::size_t size) {
    cache.join(key, {1}, std::make_unique<Recorder>(got))
        ->finish(page(std::string(size, 'x')), true);
  };
  // The 41 answers of 4000 bytes come to 164,000 bytes against a room of 65,536, so older ones
  // must go during the loop.
  keep("/first", 4000);
  for (int i = 0; i < 40; ++i) {
    keep("/p" + std::to_string(i), 4000);
    // This lookup is also what keeps "/first" in: it renews the entry's place in the order of use.
    // "/p0" was stored right after it but is not asked for again, so it is dropped.
    ASSERT_TRUE(cache.find("/first", {1})) << "used each time, so kept";
    EXPECT_LE(cache.bytes(), budget);
  }
  EXPECT_FALSE(cache.find("/p0", {1}));
  EXPECT_TRUE(cache.find("/p39", {1}));
  // A quarter of the room is 16384 bytes, twice the limit for one answer.
  keep("/huge", budget / 4);
  EXPECT_FALSE(cache.find("/huge", {1})) << "an answer over an eighth of the room is not kept";

  // A cache without room still runs flights and serves their waiters; it just keeps nothing.
  AnswerCache none(0, clock.source());
  none.join("/", {1}, std::make_unique<Recorder>(got))->finish(page("x"), true);
  EXPECT_EQ(none.entries(), 0u);
}

// The comparison is the weak one, so a W/ prefix makes no difference. A tag must be quoted and end
// at its closing quote: the bare 1.0.00ff and the one with a trailing x do not count.
TEST(AnswerCache, IfNoneMatchNamesTheTag) {
  const std::string tag = "\"1.0.00ff\"";
  struct Case {
    const char* header;
    bool match;
  } cases[] = {
      {"\"1.0.00ff\"", true},        {"W/\"1.0.00ff\"", true},
      {"\"x\", \"1.0.00ff\"", true}, {"*", true},
      {"\"1.0.00fe\"", false},       {"", false},
      {"1.0.00ff", false},           {" , ,", false},
      {"\"1.0.00ff\"x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::none_match_names(c.header, tag), c.match) << c.header;
}

// A server with the cache, on an ephemeral loopback port.
struct CachedServer : testing_support::LoopbackServer {
  // The server gets the cache's address, so the cache must outlive it.
  CachedServer(const http::Router& router, AnswerCache& cache)
      : LoopbackServer(router, 2, http::Workers{4, 1}, &cache) {}
};

// The key is the path alone, which suits routes whose answer depends on nothing else in the
// request.
const http::CacheKey kByPath = [](const http::Request& r) -> std::optional<std::string> {
  return std::string(r.path());
};

TEST(AnswerCacheServer, ConcurrentMissesRunTheHandlerOnceAndHitsNotAtAll) {
  Clock clock;
  AnswerCache cache(1 << 20, clock.source());
  std::atomic<int> calls{0};
  http::Router router;
  router.add(
      "GET", "/slow",
      [&](const http::Request&) {
        calls.fetch_add(1);
        // The flight stays open long enough for all eight clients to arrive. With a quick handler
        // the later ones would be hits, and sharing a miss would go untested.
        std::this_thread::sleep_for(300ms);
        // The version goes into the body, so a reply shows which state of the data it was built
        // from.
        return http::text(200, "v" + std::to_string(clock.now.load()));
      },
      http::Lane::kDatabase, kByPath);
  CachedServer server(router, cache);

  auto get = [&] { return exchange(server.port(), request_text("GET", "/slow")); };
  std::vector<std::future<std::string>> replies;
  // The async launch policy gives each request its own thread. A deferred one would run only at
  // get(), one after another.
  for (int i = 0; i < 8; ++i) replies.push_back(std::async(std::launch::async, get));
  std::vector<std::string> bodies;
  for (auto& r : replies) {
    auto reply = r.get();
    bodies.push_back(reply.substr(reply.find("\r\n\r\n") + 4));
  }
  for (const auto& b : bodies) EXPECT_EQ(b, "v1");
  EXPECT_EQ(calls.load(), 1);

  EXPECT_NE(get().find("v1"), std::string::npos);
  EXPECT_EQ(calls.load(), 1) << "a hit runs no handler";
  // Moving the version is enough to make the kept answer useless; nothing has to be removed by
  // hand.
  clock.now = 2;
  EXPECT_NE(get().find("v2"), std::string::npos);
  EXPECT_EQ(calls.load(), 2);
}

TEST(AnswerCacheServer, AnswersIfNoneMatchWith304WhileTheDataIsUnchanged) {
  Clock clock;
  AnswerCache cache(1 << 20, clock.source());
  std::atomic<bool> fail{false};
  http::Router router;
  router.add(
      "GET", "/page",
      [&](const http::Request&) {
        auto res = http::html("page " + std::to_string(clock.now.load()));
        res.headers.add("Vary", "Cookie");
        res.headers.add("Cache-Control", "no-cache");
        // Read at each call, so the test can turn keeping off and on while the server runs.
        res.cacheable = !fail;
        return res;
      },
      http::Lane::kDatabase, kByPath);
  CachedServer server(router, cache);
  auto get = [&](const std::string& method, const std::string& headers = "") {
    return exchange(server.port(), request_text(method, "/page", headers));
  };

  auto first = get("GET");
  auto tag = header_value(first, "ETag");
  ASSERT_FALSE(tag.empty()) << first;
  auto again = get("GET", "If-None-Match: " + tag + "\r\n");
  EXPECT_EQ(again.substr(0, again.find("\r\n")), "HTTP/1.1 304 Not Modified");
  EXPECT_EQ(again.substr(again.find("\r\n\r\n") + 4), "");
  EXPECT_EQ(header_value(again, "ETag"), tag);
  EXPECT_EQ(header_value(again, "Vary"), "Cookie");
  EXPECT_EQ(header_value(again, "Cache-Control"), "no-cache");
  // The handler's Vary and Cache-Control are repeated on a 304, since they steer how the client
  // reuses its copy.
  EXPECT_EQ(header_value(again, "X-Frame-Options"), "") << "a 304 describes no body";
  // A HEAD request uses the GET route and its kept answer, and the weak form of the tag matches as
  // well.
  auto head = get("HEAD", "If-None-Match: W/" + tag + "\r\n");
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 304 Not Modified");

  clock.now = 2;
  auto changed = get("GET", "If-None-Match: " + tag + "\r\n");
  EXPECT_EQ(changed.substr(0, changed.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_NE(changed.find("page 2"), std::string::npos);
  EXPECT_NE(header_value(changed, "ETag"), tag);

  // An answer its handler would not have kept carries no tag and is not reused.
  fail = true;
  // The new version forces a miss. Without it the answer kept for version 2 would be served and
  // the handler would not see that `fail` is set.
  clock.now = 3;
  auto failed = get("GET");
  EXPECT_EQ(header_value(failed, "ETag"), "");
  fail = false;
  // The version is still 3, so getting a tag now proves that the untagged answer was not kept and
  // the handler ran again.
  auto recovered = get("GET");
  EXPECT_FALSE(header_value(recovered, "ETag").empty());
}

}  // namespace

namespace {

// Collects the values of a header that may occur more than once, in wire order. The name must be
// spelled as it was sent, because the search minds upper and lower case.
std::vector<std::string> header_values(const std::string& reply, const std::string& name) {
  std::vector<std::string> values;
  auto end = reply.find("\r\n\r\n");
  // Searching with the line break in front matches a name only at the start of a line. A failed
  // search gives npos, the largest value, so the one test against `end` stops the loop both there
  // and when a match lies in the body.
  for (auto at = reply.find("\r\n" + name + ": "); at < end;
       at = reply.find("\r\n" + name + ": ", at + 2)) {
    // Skips the line break, the name, and the colon and space: two characters on each side of the
    // name.
    auto from = at + name.size() + 4;
    values.push_back(reply.substr(from, reply.find("\r\n", from) - from));
  }
  return values;
}

// A handler's cookies are its own client's: concurrent misses of a route
// whose answer sets them each get their own, every one of them on the wire.
TEST(AnswerCacheServer, ConcurrentMissesOfACookieAnswerEachGetTheirOwn) {
  Clock clock;
  AnswerCache cache(1 << 20, clock.source());
  std::atomic<int> calls{0};
  http::Router router;
  router.add(
      "GET", "/welcome",
      [&](const http::Request&) {
        // Each call gets its own number, so a cookie passed on to another client would show up as
        // a repeat.
        auto n = std::to_string(calls.fetch_add(1));
        std::this_thread::sleep_for(200ms);
        auto res = http::html("welcome");
        res.headers.add("Set-Cookie", "visit=" + n + "; HttpOnly");
        res.headers.add("Set-Cookie", "seen=" + n);
        return res;
      },
      http::Lane::kDatabase, kByPath);
  CachedServer server(router, cache);

  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 4; ++i) {
    replies.push_back(std::async(std::launch::async, [&] {
      return exchange(server.port(), request_text("GET", "/welcome"));
    }));
  }
  std::set<std::string> visits;
  for (auto& r : replies) {
    auto reply = r.get();
    auto cookies = header_values(reply, "Set-Cookie");
    // Stops here if a cookie is missing, since the next lines index both.
    ASSERT_EQ(cookies.size(), 2u) << reply;
    // Takes the 3 out of "seen=3" and expects the same 3 in the first cookie, so both lines come
    // from one handler run.
    auto n = cookies[1].substr(cookies[1].find('=') + 1);
    EXPECT_EQ(cookies[0], "visit=" + n + "; HttpOnly");
    visits.insert(n);
    EXPECT_EQ(header_value(reply, "ETag"), "") << reply;
  }
  // The set drops duplicates, so four entries mean that no two clients were given the same cookie.
  EXPECT_EQ(visits.size(), 4u) << "each client its own cookie";
  EXPECT_EQ(calls.load(), 4);
  EXPECT_EQ(cache.entries(), 0u);
}

// A key resolved from the clock (a daily page's "today") may move while
// the page is built: what was built then is not kept under the old key.
TEST(AnswerCacheServer, AnAnswerWhoseKeyMovedDuringItsBuildIsNotKept) {
  Clock clock;
  AnswerCache cache(1 << 20, clock.source());
  std::atomic<int> day{1};
  std::atomic<int> calls{0};
  http::Router router;
  router.add(
      "GET", "/today",
      [&](const http::Request&) {
        calls.fetch_add(1);
        // The key was "/today\n1" when the request came in and is "/today\n2" once the handler
        // returns. Keeping the page under the first would serve day 2 to requests for day 1.
        day = 2;  // midnight passes while the page is built
        return http::html("day " + std::to_string(day.load()));
      },
      http::Lane::kDatabase,
      [&](const http::Request&) -> std::optional<std::string> {
        return "/today\n" + std::to_string(day.load());
      });
  CachedServer server(router, cache);
  auto get = [&] { return exchange(server.port(), request_text("GET", "/today")); };

  get();
  EXPECT_EQ(cache.entries(), 0u);
  day = 1;  // another request still on the first day
  auto reply = get();
  EXPECT_EQ(calls.load(), 2) << "built again, not the other day's page";
  EXPECT_EQ(cache.entries(), 0u);
  // The handler sets the day to 2 again, which changes nothing this time. The first of the two
  // requests builds and keeps the page, the second is a hit, so the count rises by one only.
  day = 2;
  get();
  get();
  EXPECT_EQ(calls.load(), 3) << "a key that held still is kept";
}

// Route code that throws around a kept route's handler (the key on the I/O
// thread, the key's recheck on the worker, the version source while the
// answer is kept) answers the leader and every waiter 500 with one line,
// and leaves no flight behind that would hold the next request.
TEST(AnswerCacheServer, AThrowAtEveryStepAnswersEveryWaiter500) {
  enum class Step { key_on_io_thread, key_recheck, version_while_keeping };
  for (Step step : {Step::key_on_io_thread, Step::key_recheck, Step::version_while_keeping}) {
    Clock clock;
    std::atomic<bool> throw_key{false}, throw_version{false};
    std::atomic<int> calls{0};
    AnswerCache cache(1 << 20,
                      [&](AnswerCache::Clock::time_point) -> std::optional<AnswerCache::Version> {
                        // The exchange clears the flag as it reads it, so one arming gives one
                        // throw and the request made afterwards meets a working source.
                        if (throw_version.exchange(false)) throw std::bad_alloc();
                        return AnswerCache::Version{clock.now};
                      });
    http::Router router;
    router.add(
        "GET", "/slow",
        [&](const http::Request&) {
          // The second request starts 50 ms after the first and so joins its flight while the
          // handler is still asleep.
          std::this_thread::sleep_for(200ms);
          const bool first = calls++ == 0;
          // The flags are raised inside the handler, after the key and version have been read for
          // both requests. Raised earlier, the throw would strike on arrival and not at the step
          // under test.
          if (first && step == Step::key_recheck) throw_key = true;
          if (first && step == Step::version_while_keeping) throw_version = true;
          return http::text(200, "page");
        },
        http::Lane::kDatabase,
        [&](const http::Request& r) -> std::optional<std::string> {
          if (throw_key.exchange(false)) throw std::runtime_error("no key");
          return std::string(r.path());
        });
    CachedServer server(router, cache);
    auto get = [&] { return exchange(server.port(), request_text("GET", "/slow")); };

    // Capturing has to begin before the requests are sent, as the message is written by the server
    // while it answers them.
    testing::internal::CaptureStderr();
    std::vector<std::string> replies;
    if (step == Step::key_on_io_thread) {
      // A single request is enough here: the key is needed to join a flight, so a throw while
      // making it leaves no other waiters to answer.
      throw_key = true;
      replies.push_back(get());
    } else {
      auto first = std::async(std::launch::async, get);
      std::this_thread::sleep_for(50ms);
      auto second = std::async(std::launch::async, get);
      replies = {first.get(), second.get()};
    }
    auto log = testing::internal::GetCapturedStderr();
    for (const auto& r : replies) {
      EXPECT_EQ(r.substr(0, r.find("\r\n")), "HTTP/1.1 500 Internal Server Error")
          << static_cast<int>(step) << r;
    }
    EXPECT_NE(log.find("Handler failed on GET /slow: "), std::string::npos) << log;
    // If a flight had been left open, this request would join it and wait for an answer that does
    // not come.
    auto after = get();
    EXPECT_EQ(after.substr(0, after.find("\r\n")), "HTTP/1.1 200 OK") << static_cast<int>(step);
  }
}

}  // namespace
