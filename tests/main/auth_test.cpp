/*
 * Tests the login pieces: secret comparison, random tokens, cookie lookup, organiser sessions and
 * the delay after failed logins. Sessions and throttle receive the current time as an argument, so
 * hours and days pass by adding to a fixed start, without sleeping. Both hold a limited number of
 * entries, and the tests fill them to the limit to see which entry gives way. The last test shares
 * one instance of each between threads.
 */
#include "main/auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using app::AuthClock;
using app::LoginThrottle;

const AuthClock::time_point t0{};

TEST(ConstantTimeEqual, AcceptsOnlyTheExactSecret) {
  EXPECT_TRUE(app::constant_time_equal("s3cret pass", "s3cret pass"));
  EXPECT_FALSE(app::constant_time_equal("s3cret pasS", "s3cret pass"));
  EXPECT_FALSE(app::constant_time_equal("s3cret", "s3cret pass"));                  // a prefix
  // A comparison that wraps its index around the secret's length would accept this.
  EXPECT_FALSE(app::constant_time_equal("s3cret passs3cret pass", "s3cret pass"));  // repeated
  EXPECT_FALSE(app::constant_time_equal("", "s3cret pass"));
  EXPECT_FALSE(app::constant_time_equal("", ""));  // no password never matches
  // The explicit length keeps the NUL in the view; a comparison that stops at NUL would see just
  // "a" and match.
  EXPECT_FALSE(app::constant_time_equal(std::string_view("a\0b", 3), "a"));
}

TEST(RandomToken, IsLongHexAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto token = app::random_token();
    ASSERT_TRUE(token);
    // 64 hex digits carry 32 bytes.
    EXPECT_EQ(token->size(), 64u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(CookieValue, FindsTheNamedCookieOnly) {
  EXPECT_EQ(app::cookie_value("rallyboard_session=abc", "rallyboard_session"), "abc");
  EXPECT_EQ(app::cookie_value("a=1; rallyboard_session=abc; b=2", "rallyboard_session"), "abc");
  // The name must match in full at both ends: neither a longer name ending in it nor one starting
  // with it counts.
  EXPECT_EQ(app::cookie_value("x_rallyboard_session=abc", "rallyboard_session"), "");
  EXPECT_EQ(app::cookie_value("rallyboard_sessionx=abc", "rallyboard_session"), "");
  EXPECT_EQ(app::cookie_value("", "rallyboard_session"), "");
  EXPECT_EQ(app::cookie_value("rallyboard_session", "rallyboard_session"), "");
}

TEST(OrganiserSessions, ValidUntilTheLifetimeEndsOrClosed) {
  app::OrganiserSessions sessions(12h);
  auto a = sessions.open(t0);
  auto b = sessions.open(t0 + 1h);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(sessions.valid(*a, t0 + 12h - 1s));
  // The end is exclusive: opened at t0 for 12 h, the session is valid one second before t0 + 12h
  // and not at it. The other, opened an hour later, lasts until 13 h.
  EXPECT_FALSE(sessions.valid(*a, t0 + 12h));
  EXPECT_TRUE(sessions.valid(*b, t0 + 12h));
  EXPECT_FALSE(sessions.valid("", t0));
  EXPECT_FALSE(sessions.valid(a->substr(0, 63), t0));
  sessions.close(*b);
  // Two hours is well within this session's lifetime, so only close can explain the refusal.
  EXPECT_FALSE(sessions.valid(*b, t0 + 2h));
}

TEST(OrganiserSessions, BoundedByGivingWayOldestFirst) {
  app::OrganiserSessions sessions(1h);
  auto first = sessions.open(t0);
  auto second = sessions.open(t0 + 1s);
  // Starts at 2 because two sessions are already open; the loop fills the table to its limit
  // without pushing any out.
  for (std::size_t i = 2; i < app::OrganiserSessions::kMaxSessions; ++i) sessions.open(t0 + 2s);
  EXPECT_TRUE(sessions.valid(*first, t0 + 3s));
  auto newest = sessions.open(t0 + 3s);
  EXPECT_FALSE(sessions.valid(*first, t0 + 3s));
  EXPECT_TRUE(sessions.valid(*second, t0 + 3s));
  EXPECT_TRUE(sessions.valid(*newest, t0 + 3s));
}

TEST(LoginThrottle, DoublesTheWaitFromTheFifthFailure) {
  LoginThrottle throttle;
  const std::string ip = "192.0.2.7";
  auto now = t0;
  for (int i = 1; i < LoginThrottle::kDelayFrom; ++i) {
    EXPECT_EQ(throttle.failed(ip, now), 0s) << "failure " << i;
    EXPECT_EQ(throttle.wait(ip, now), 0s);
  }
  // The six expected waits are 1, 2, 4, 8, 16 and 32 s.
  std::chrono::seconds expected = 1s;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(throttle.failed(ip, now), expected);
    // With 1 ms left, wait still reports 1 s: it rounds up, so a caller isn't told 0 while the
    // delay is running.
    EXPECT_EQ(throttle.wait(ip, now + expected - 1ms), 1s);
    EXPECT_EQ(throttle.wait(ip, now + expected), 0s);
    now += expected;
    expected *= 2;
  }
  EXPECT_EQ(throttle.wait("192.0.2.8", now), 0s) << "other addresses are not slowed";
}

TEST(LoginThrottle, CapsTheWaitAndForgetsAfterADay) {
  LoginThrottle throttle;
  const std::string ip = "192.0.2.7";
  auto now = t0;
  std::chrono::seconds last{};
  // Plain doubling 200 times would overflow any 64-bit count, so ending at kMaxDelay also shows
  // that the cap holds long after it is reached.
  for (int i = 0; i < 200; ++i) {
    last = throttle.failed(ip, now);
    now += last;
  }
  EXPECT_EQ(last, LoginThrottle::kMaxDelay);
  now += LoginThrottle::kForgetAfter;
  // A return of 0 means this counts as a first failure again, not as the 201st.
  EXPECT_EQ(throttle.failed(ip, now), 0s);
}

TEST(LoginThrottle, SuccessClearsTheAddress) {
  LoginThrottle throttle;
  for (int i = 0; i < LoginThrottle::kDelayFrom; ++i) throttle.failed("a", t0);
  EXPECT_GT(throttle.wait("a", t0), 0s);
  throttle.succeeded("a");
  EXPECT_EQ(throttle.wait("a", t0), 0s);
  EXPECT_EQ(throttle.failed("a", t0), 0s);
}

TEST(LoginThrottle, BoundedByDroppingTheOldestAddress) {
  LoginThrottle throttle;
  // Three failures beyond the first delayed one give waits of 1, 2, 4 and then 8 s, so at t0 + 1s
  // "old" still has time to wait and a 0 can only mean it was dropped.
  for (int i = 0; i < LoginThrottle::kDelayFrom + 3; ++i) throttle.failed("old", t0);
  // Starts at 1 because "old" already takes one place.
  for (std::size_t i = 1; i < LoginThrottle::kMaxTracked; ++i) {
    throttle.failed("10.0." + std::to_string(i), t0 + 1s);
  }
  EXPECT_GT(throttle.wait("old", t0 + 1s), 0s);
  throttle.failed("newcomer", t0 + 1s);
  EXPECT_EQ(throttle.wait("old", t0 + 1s), 0s);
}

}  // namespace

namespace {

// Run under TSan by the test command: the login state is shared by every
// request thread.
TEST(AuthState, SharedSafelyBetweenThreads) {
  app::OrganiserSessions sessions(std::chrono::hours(1));
  LoginThrottle throttle;
  std::vector<std::thread> threads;
  std::atomic<int> valid{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Eight threads share three addresses, so they contend for the same throttle entries as well
      // as for the table.
      const std::string ip = "10.0.0." + std::to_string(t % 3);
      for (int i = 0; i < 200; ++i) {
        auto token = sessions.open(t0);
        if (token && sessions.valid(*token, t0)) ++valid;
        if (token) sessions.close(*token);
        throttle.failed(ip, t0 + std::chrono::seconds(i));
        (void)throttle.wait(ip, t0);
        if (i % 50 == 0) throttle.succeeded(ip);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each token is checked before its own thread closes it, so all 1600 checks must succeed
  // whatever the interleaving.
  EXPECT_EQ(valid.load(), 8 * 200);
}

}  // namespace
