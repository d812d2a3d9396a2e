// The organiser login's moving parts, each safe to share between threads:
// the password compare, the in-memory sessions and the throttle of failed
// logins. Times are passed in, so that tests control the clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/thread_annotations.h"

namespace app {

using AuthClock = std::chrono::steady_clock;

// Compares in time that depends only on the length of `given`, never on
// where the texts differ or on the length of `secret`.
bool constant_time_equal(std::string_view given, std::string_view secret);

// 32 bytes from the kernel's CSPRNG as 64 lowercase hex digits; none when
// the random source fails.
std::optional<std::string> random_token();

// The value of cookie `name` in a Cookie header ("a=1; b=2"); empty when absent.
std::string_view cookie_value(std::string_view header, std::string_view name);

// Login sessions: random tokens that end `lifetime` after they were opened
// or when closed. At most kMaxSessions live at once; beyond that the one
// closest to its end gives way.
class OrganiserSessions {
 public:
  static constexpr std::size_t kMaxSessions = 1000;

  explicit OrganiserSessions(std::chrono::seconds lifetime) : lifetime_(lifetime) {}

  // A new session's token; none when the random source fails.
  std::optional<std::string> open(AuthClock::time_point now);
  bool valid(std::string_view token, AuthClock::time_point now) const;
  void close(std::string_view token);
  std::chrono::seconds lifetime() const { return lifetime_; }

 private:
  std::chrono::seconds lifetime_;
  mutable common::Mutex mutex_;
  std::unordered_map<std::string, AuthClock::time_point> ends_ GUARDED_BY(mutex_);
};

// Failed logins per client address. From failure number kDelayFrom on,
// each failure makes the address wait before it may try again: kFirstDelay,
// then twice as long each time, at most kMaxDelay. A
// success clears the address; an address without a failure for kForgetAfter
// starts afresh. At most kMaxTracked addresses are kept; beyond that the
// one whose last failure is oldest is dropped.
class LoginThrottle {
 public:
  static constexpr int kDelayFrom = 5;
  static constexpr std::chrono::seconds kFirstDelay{1};
  static constexpr std::chrono::seconds kMaxDelay{15 * 60};
  static constexpr std::chrono::seconds kForgetAfter{24 * 3600};
  static constexpr std::size_t kMaxTracked = 10000;

  // How long `address` must still wait, rounded up to whole seconds; zero
  // when it may try now.
  std::chrono::seconds wait(const std::string& address, AuthClock::time_point now) const;
  // Counts a failure; returns how long the address must now wait.
  std::chrono::seconds failed(const std::string& address, AuthClock::time_point now);
  void succeeded(const std::string& address);

 private:
  struct Record {
    int failures = 0;
    AuthClock::time_point last_failure;
    AuthClock::time_point locked_until;
  };
  mutable common::Mutex mutex_;
  std::unordered_map<std::string, Record> records_ GUARDED_BY(mutex_);
};

}  // namespace app
