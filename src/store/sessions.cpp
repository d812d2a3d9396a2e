/*
 * Reads the sessions list, either the latest twenty or one page of it, with a match count for each
 * session. Both entry points do all their reading inside one read_together callback, so rows and
 * counts share a lease. Paging goes by anchor and not by offset: an older page starts just after a
 * given session, by start time descending and then id ascending, and a backward query finds the
 * anchor of the page just newer.
 */
#include "store/sessions.h"

#include "store/read.h"
#include "store/session_summary.h"

namespace store {

namespace {

constexpr const char* kSessions =
    "SELECT s.id, s.start_time, s.end_time, s.summary_sent, s.notes FROM sessions s "
    "ORDER BY s.start_time DESC LIMIT 20";

// The pages; an older page's ?1 is its anchor, the last session of the
// page before it, and the page just newer starts after the 21st session
// newer than a page's first (none: that page is the first).
constexpr const char* kFirstSessionsPage =
    "SELECT s.id, s.start_time, s.end_time, s.summary_sent, s.notes FROM sessions s "
    "ORDER BY s.start_time DESC, s.id ASC LIMIT 21";
constexpr const char* kOlderSessionsPage =
    "SELECT s.id, s.start_time, s.end_time, s.summary_sent, s.notes FROM sessions s "
    "WHERE s.start_time <= (SELECT start_time FROM sessions WHERE id = ?1) "
    "AND (s.start_time < (SELECT start_time FROM sessions WHERE id = ?1) OR s.id > ?1) "
    "ORDER BY s.start_time DESC, s.id ASC LIMIT 21";
// Walks the list backwards from ?1, so both sort directions are the reverse of the page's. An id
// that does not exist makes the comparisons NULL and gives no row.
constexpr const char* kNewerSessionsAnchor =
    "SELECT s.id FROM sessions s "
    "WHERE s.start_time >= (SELECT start_time FROM sessions WHERE id = ?1) "
    "AND (s.start_time > (SELECT start_time FROM sessions WHERE id = ?1) OR s.id < ?1) "
    "ORDER BY s.start_time ASC, s.id DESC LIMIT 1 OFFSET 20";
constexpr std::size_t kSessionsPageSize = 20;

}  // namespace

Partial<SessionsPage> sessions_page(const RequestContext& ctx, db::Pool& pool,
                                    std::optional<std::int64_t> before) {
  return read_together(ctx, pool, [&](db::ReadSession& conn) {
    SessionsPage page;
    auto rows = (before ? conn.fetch_all<SessionRow>(kOlderSessionsPage, *before)
                        : conn.fetch_all<SessionRow>(kFirstSessionsPage))
                    .value_or({});
    // The 21st row is read only to learn that an older page exists. The anchor is the 20th, so the
    // dropped row opens that next page.
    if (rows.size() > kSessionsPageSize) {
      rows.resize(kSessionsPageSize);
      page.older = rows.back().id;
    }
    if (before) {
      page.has_newer = true;
      // An empty page has no first row, so the walk back starts at `before` itself.
      const auto from = rows.empty() ? *before : rows.front().id;
      page.newer =
          conn.fetch_optional<std::int64_t>(kNewerSessionsAnchor, from).value_or(std::nullopt);
    }
    for (auto& s : rows) {
      auto matches = session_match_count(conn, s.id).value_or(0);
      page.sessions.push_back({std::move(s), matches});
    }
    return page;
  });
}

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
