#include "store/sessions.h"

#include "store/read.h"
#include "store/session_summary.h"

namespace store {

namespace {

constexpr const char* kSessions =
    "SELECT s.id, s.start_time, s.end_time, s.summary_sent, s.notes FROM sessions s "
    "ORDER BY s.start_time DESC LIMIT 20";

}  // namespace

Partial<std::vector<ListedSession>> recent_sessions(const RequestContext& ctx, db::Pool& pool) {
  // Up to 21 statements on one lease.
  return read_together(ctx, pool, [](db::ReadSession& conn) {
    std::vector<ListedSession> out;
    for (auto& s : conn.fetch_all<SessionRow>(kSessions).value_or({})) {
      auto matches = session_match_count(conn, s.id).value_or(0);
      out.push_back({std::move(s), matches});
    }
    return out;
  });
}

}  // namespace store
