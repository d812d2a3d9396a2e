/*
 * Supports a login with a secret comparison, random tokens, cookie parsing and two in-memory
 * tables. OrganiserSessions maps each token from random_token() to its end time, and LoginThrottle
 * maps each address to its failure record. Each table has its own mutex, taken inside the methods,
 * so callers need no lock. The throttle only reports waits and blocks nothing itself: a caller has
 * to ask wait() before an attempt and then report failed() or succeeded().
 */
#include "main/auth.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace app {

bool constant_time_equal(std::string_view given, std::string_view secret) {
  // Every byte of `given` is compared against some byte of `secret`; the
  // length difference is folded in, so no branch depends on the contents.
  unsigned char diff = given.size() == secret.size() ? 0 : 1;
  // An empty secret matches nothing, and returning here also keeps the modulo below from dividing
  // by zero.
  if (secret.empty()) return false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // The index wraps so that a longer `given` stays in bounds: "abcd" against "ab" reads a, b, a,
    // b, and diff already holds 1 for the length.
    diff |= static_cast<unsigned char>(given[i] ^ secret[i % secret.size()]);
  }
  return diff == 0 && !given.empty();
}

std::optional<std::string> random_token() {
  std::array<unsigned char, 32> bytes;
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom() may deliver fewer bytes than asked, so the loop goes on from `filled`; a signal
    // before any byte arrived just repeats the call.
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xf];
  }
  return token;
}

// The result is a view into `header`, which must outlive it. The first pair with exactly this name
// wins, and pairs without "=" are skipped.
std::string_view cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    auto pair = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      auto value = pair.substr(eq + 1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      return value;
    }
  }
  return {};
}

std::optional<std::string> OrganiserSessions::open(AuthClock::time_point now) {
  auto token = random_token();
  if (!token) return std::nullopt;
  common::MutexLock lock(mutex_);
  // Ended sessions go first, so a live one gives way only when 1000 are still running. An end
  // equal to `now` counts as over, as in valid().
  std::erase_if(ends_, [&](const auto& entry) { return entry.second <= now; });
  if (ends_.size() >= kMaxSessions) {
    ends_.erase(std::min_element(ends_.begin(), ends_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  ends_.emplace(*token, now + lifetime_);
  return token;
}

bool OrganiserSessions::valid(std::string_view token, AuthClock::time_point now) const {
  if (token.empty()) return false;
  common::MutexLock lock(mutex_);
  auto it = ends_.find(std::string(token));
  return it != ends_.end() && now < it->second;
}

void OrganiserSessions::close(std::string_view token) {
  common::MutexLock lock(mutex_);
  ends_.erase(std::string(token));
}

namespace {

// Rounds up, so 200 ms left is reported as 1 second and never as zero while the lock still holds.
std::chrono::seconds whole_seconds_until(AuthClock::time_point end, AuthClock::time_point now) {
  if (end <= now) return std::chrono::seconds(0);
  return std::chrono::ceil<std::chrono::seconds>(end - now);
}

}  // namespace

std::chrono::seconds LoginThrottle::wait(const std::string& address,
                                         AuthClock::time_point now) const {
  common::MutexLock lock(mutex_);
  auto it = records_.find(address);
  if (it == records_.end()) return std::chrono::seconds(0);
  return whole_seconds_until(it->second.locked_until, now);
}

std::chrono::seconds LoginThrottle::failed(const std::string& address, AuthClock::time_point now) {
  common::MutexLock lock(mutex_);
  auto it = records_.find(address);
  if (it != records_.end() && now - it->second.last_failure >= kForgetAfter) {
    records_.erase(it);
    it = records_.end();
  }
  if (it == records_.end()) {
    // Only a new address that finds the table full pays for this sweep; if nothing is old enough
    // to forget, the next step drops one record.
    if (records_.size() >= kMaxTracked) {
      std::erase_if(records_, [&](const auto& entry) {
        return now - entry.second.last_failure >= kForgetAfter;
      });
    }
    if (records_.size() >= kMaxTracked) {
      records_.erase(
          std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
            return a.second.last_failure < b.second.last_failure;
          }));
    }
    it = records_.emplace(address, Record{}).first;
  }
  Record& r = it->second;
  r.failures += 1;
  r.last_failure = now;
  if (r.failures >= kDelayFrom) {
    // Doubling stops once the cap is reached, so the shift cannot overflow.
    auto delay = kFirstDelay;
    // With the constants in auth.h, failure 5 waits 1 s, failure 6 2 s and failure 14 512 s;
    // failure 15 reaches 1024 s, which min() cuts to 900.
    for (int n = kDelayFrom; n < r.failures && delay < kMaxDelay; ++n) delay *= 2;
    r.locked_until = now + std::min(delay, kMaxDelay);
  }
  return whole_seconds_until(r.locked_until, now);
}

void LoginThrottle::succeeded(const std::string& address) {
  common::MutexLock lock(mutex_);
  records_.erase(address);
}

}  // namespace app
