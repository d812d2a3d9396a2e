#include "http/answer_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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
  std::atomic<std::uint64_t> now{1};
  AnswerCache::VersionSource source() {
    return [this]() -> std::optional<AnswerCache::Version> { return AnswerCache::Version{now, 0}; };
  }
};

struct Recorder : AnswerCache::Waiter {
  explicit Recorder(std::vector<http::AnswerPtr>& out) : out(out) {}
  void done(http::AnswerPtr answer) override { out.push_back(std::move(answer)); }
  std::vector<http::AnswerPtr>& out;
};

http::Response page(std::string body) { return http::html(std::move(body)); }

TEST(AnswerCache, ConcurrentMissesShareOneLeaderAndItsAnswer) {
  Clock clock;
  AnswerCache cache(1 << 20, clock.source());
  std::vector<http::AnswerPtr> got;
  auto lead = cache.join("/", {1, 0}, std::make_unique<Recorder>(got));
  ASSERT_TRUE(lead);
  EXPECT_FALSE(cache.join("/", {1, 0}, std::make_unique<Recorder>(got)));
  EXPECT_FALSE(cache.join("/", {1, 0}, std::make_unique<Recorder>(got)));
  // Another key, or the same key at another version, leads its own flight.
  auto other = cache.join("/x", {1, 0}, std::make_unique<Recorder>(got));
  EXPECT_TRUE(other);
  lead->finish(page("home"), true);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0], got[2]);
  EXPECT_EQ(got[0]->response.body, "home");
  EXPECT_FALSE(got[0]->etag.empty());
  EXPECT_EQ(cache.find("/", {1, 0}), got[0]);
}

TEST(AnswerCache, GivesOutOnlyWhatWasReadAtTheCurrentVersion) {
  Clock clock;
  AnswerCache cache(1 << 20, clock.source());
  std::vector<http::AnswerPtr> got;
  cache.join("/", {1, 0}, std::make_unique<Recorder>(got))->finish(page("old"), true);
  ASSERT_TRUE(cache.find("/", {1, 0}));
  EXPECT_FALSE(cache.find("/", {2, 0}));
  EXPECT_FALSE(cache.find("/", {1, 0})) << "a passed version is dropped";

  // Not kept: the handler said so, or the data moved while it read.
  cache.join("/a", {1, 0}, std::make_unique<Recorder>(got))->finish(page("failed"), false);
  EXPECT_FALSE(cache.find("/a", {1, 0}));
  auto lead = cache.join("/b", {1, 0}, std::make_unique<Recorder>(got));
  clock.now = 2;
  lead->finish(page("read before a commit"), true);
  EXPECT_FALSE(cache.find("/b", {1, 0}));
  EXPECT_FALSE(cache.find("/b", {2, 0}));
  EXPECT_TRUE(got.back()->etag.empty()) << "no ETag on an answer that is not kept";
  EXPECT_EQ(cache.entries(), 0u);
}

TEST(AnswerCache, StaysWithinItsBytesDroppingTheLeastRecentlyUsed) {
  Clock clock;
  const std::size_t budget = 64 * 1024;
  AnswerCache cache(budget, clock.source());
  std::vector<http::AnswerPtr> got;
  auto keep = [&](const std::string& key, std::size_t size) {
    cache.join(key, {1, 0}, std::make_unique<Recorder>(got))
        ->finish(page(std::string(size, 'x')), true);
  };
  keep("/first", 4000);
  for (int i = 0; i < 40; ++i) {
    keep("/p" + std::to_string(i), 4000);
    ASSERT_TRUE(cache.find("/first", {1, 0})) << "used each time, so kept";
    EXPECT_LE(cache.bytes(), budget);
  }
  EXPECT_FALSE(cache.find("/p0", {1, 0}));
  EXPECT_TRUE(cache.find("/p39", {1, 0}));
  keep("/huge", budget / 4);
  EXPECT_FALSE(cache.find("/huge", {1, 0})) << "an answer over an eighth of the room is not kept";

  AnswerCache none(0, clock.source());
  none.join("/", {1, 0}, std::make_unique<Recorder>(got))->finish(page("x"), true);
  EXPECT_EQ(none.entries(), 0u);
}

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
  CachedServer(const http::Router& router, AnswerCache& cache)
      : LoopbackServer(router, 2, http::Workers{4, 1}, &cache) {}
};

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
        std::this_thread::sleep_for(300ms);
        return http::text(200, "v" + std::to_string(clock.now.load()));
      },
      http::Lane::database, kByPath);
  CachedServer server(router, cache);

  auto get = [&] { return exchange(server.port(), request_text("GET", "/slow")); };
  std::vector<std::future<std::string>> replies;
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
        res.cacheable = !fail;
        return res;
      },
      http::Lane::database, kByPath);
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
  auto head = get("HEAD", "If-None-Match: W/" + tag + "\r\n");
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 304 Not Modified");

  clock.now = 2;
  auto changed = get("GET", "If-None-Match: " + tag + "\r\n");
  EXPECT_EQ(changed.substr(0, changed.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_NE(changed.find("page 2"), std::string::npos);
  EXPECT_NE(header_value(changed, "ETag"), tag);

  // An answer its handler would not have kept carries no tag and is not reused.
  fail = true;
  clock.now = 3;
  auto failed = get("GET");
  EXPECT_EQ(header_value(failed, "ETag"), "");
  fail = false;
  auto recovered = get("GET");
  EXPECT_FALSE(header_value(recovered, "ETag").empty());
}

}  // namespace

namespace {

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
    AnswerCache cache(1 << 20, [&]() -> std::optional<AnswerCache::Version> {
      if (throw_version.exchange(false)) throw std::bad_alloc();
      return AnswerCache::Version{clock.now, 0};
    });
    http::Router router;
    router.add(
        "GET", "/slow",
        [&](const http::Request&) {
          std::this_thread::sleep_for(200ms);
          const bool first = calls++ == 0;
          if (first && step == Step::key_recheck) throw_key = true;
          if (first && step == Step::version_while_keeping) throw_version = true;
          return http::text(200, "page");
        },
        http::Lane::database,
        [&](const http::Request& r) -> std::optional<std::string> {
          if (throw_key.exchange(false)) throw std::runtime_error("no key");
          return std::string(r.path());
        });
    CachedServer server(router, cache);
    auto get = [&] { return exchange(server.port(), request_text("GET", "/slow")); };

    testing::internal::CaptureStderr();
    std::vector<std::string> replies;
    if (step == Step::key_on_io_thread) {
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
    auto after = get();
    EXPECT_EQ(after.substr(0, after.find("\r\n")), "HTTP/1.1 200 OK") << static_cast<int>(step);
  }
}

}  // namespace
