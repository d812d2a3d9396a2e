#include "main/pages/sessions.h"

#include <cstdint>
#include <optional>
#include <string>

#include "main/format.h"
#include "main/shell.h"

namespace app {

namespace {

constexpr const char* kSessions =
    "SELECT s.id, s.start_time, s.end_time, s.summary_sent, s.notes FROM sessions s "
    "ORDER BY s.start_time DESC LIMIT 20";
constexpr const char* kMatchCount = "SELECT COUNT(*) FROM matches WHERE session_id = ?";

struct SessionRow {
  std::int64_t id;
  std::string start_time;
  std::optional<std::string> end_time;
  std::int32_t summary_sent;
  std::optional<std::string> notes;
};

const Template kContent(R"html(
        <h1>📧 Session Management</h1>{{nav}}
        <p style="text-align: center; color: #666; margin-bottom: 20px;">Preview and send session summary emails to players</p>
        <table>
            <thead>
                <tr><th>ID</th><th>Started</th><th>Ended</th><th>Matches</th><th>Notes</th><th>Email</th><th>Actions</th></tr>
            </thead>
            <tbody>{{rows}}
            </tbody>
        </table>)html");

const Template kRow(R"html(
                <tr>
                    <td>#{{id}}</td>
                    <td>{{started}}</td>
                    <td>{{ended}}</td>
                    <td>{{matches}}</td>
                    <td>{{notes}}</td>
                    <td>{{email}}</td>
                    <td><a href="/sessions/{{id}}/preview" class="btn btn-sm">📧 Preview</a></td>
                </tr>)html");

constexpr const char* kSentBadge = "<span class='badge badge-win'>Sent</span>";
constexpr const char* kPendingBadge =
    "<span class='badge' style='background:#ffc107;color:#000;'>Pending</span>";

}  // namespace

http::Response sessions_list_handler(const AppState& state) {
  std::string rows;
  // One lease for the list and its counts: up to 21 statements per page.
  if (auto conn = state.pool->acquire()) {
    db::ReadTransaction snapshot(**conn);
    auto sessions = (*conn)->fetch_all<SessionRow>(kSessions).value_or({});
    for (const auto& s : sessions) {
      auto matches = (*conn)->fetch_one<std::int64_t>(kMatchCount, s.id).value_or(0);
      auto id = std::to_string(s.id);
      kRow.render_to(rows, {
                               {"id", id},
                               {"started", first16(s.start_time)},
                               {"ended", s.end_time.value_or("In Progress")},
                               {"matches", std::to_string(matches)},
                               {"notes", s.notes.value_or("-")},
                               {"email", Html{s.summary_sent == 1 ? kSentBadge : kPendingBadge}},
                           });
    }
  }
  return http::html(render_page({
      .title = "Sessions - Rallyboard",
      .content = Html{kContent.render({{"nav", nav_bar()}, {"rows", Html{rows}}})},
  }));
}

}  // namespace app
