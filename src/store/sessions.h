// The sessions list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/read.h"

namespace store {

struct SessionRow {
  std::int64_t id;
  std::string start_time;
  std::optional<std::string> end_time;
  std::int32_t summary_sent;
  std::optional<std::string> notes;
};

struct ListedSession {
  SessionRow session;
  std::int64_t matches;  // 0 when its count fails
};

// The 20 latest by start time, read together; a failed list is empty.
Partial<std::vector<ListedSession>> recent_sessions(const RequestContext& ctx, db::Pool& pool);

}  // namespace store
