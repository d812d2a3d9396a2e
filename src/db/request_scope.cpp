/*
 * Scopes on a thread form a stack linked through outer_, so they must close in reverse order; a
 * failure counts only in the innermost.
 */
#include "db/request_scope.h"

namespace db {

namespace {
thread_local RequestScope* current = nullptr;
}

RequestScope::RequestScope(Clock::time_point arrived) : arrived_(arrived), outer_(current) {
  current = this;
}

RequestScope::~RequestScope() { current = outer_; }

std::optional<RequestScope::Clock::time_point> RequestScope::arrival() {
  if (!current) return std::nullopt;
  return current->arrived_;
}

void RequestScope::note_failure() {
  if (current) ++current->failures_;
}

}  // namespace db
