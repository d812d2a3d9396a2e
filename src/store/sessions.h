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

// A page of 20 of the list: latest first, equal start times by id; after
// session `before`, or from the latest.
struct SessionsPage {
  std::vector<ListedSession> sessions;
  std::optional<std::int64_t> older;  // the next older page's `before`, when there is one
  // Not the first page: `newer` is the `before` of the page just newer,
  // none when that page is the first.
  bool has_newer = false;
  std::optional<std::int64_t> newer;
};
Partial<SessionsPage> sessions_page(const RequestContext& ctx, db::Pool& pool,
                                    std::optional<std::int64_t> before);

}  // namespace store
