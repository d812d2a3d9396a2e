// What the database layer knows of the request it is working for, on the
// thread that runs that request's handler: when the request arrived (the
// pool's waits end at arrival + the pool's timeout, so a request that
// queued for a worker does not wait again in full) and whether any
// database operation failed while it ran (so an answer built over a failed
// query, which a listing page shows as empty, is never kept for reuse).
//
// A scope is opened around one handler call and closed with it; without one
// the pool waits from the moment it is asked and failures are not counted.
// It is per thread rather than a parameter so that it reaches every
// statement of every store function without each of them passing it on.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace db {

class RequestScope {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RequestScope(Clock::time_point arrived);
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  // Database errors produced on this thread since the scope opened.
  std::size_t failures() const { return failures_; }

  // The arrival time of the request this thread is working for, if any.
  static std::optional<Clock::time_point> arrival();
  // Called wherever this layer produces an error.
  static void note_failure();

 private:
  Clock::time_point arrived_;
  std::size_t failures_ = 0;
  RequestScope* outer_;
};

}  // namespace db
