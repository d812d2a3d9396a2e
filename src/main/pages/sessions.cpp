/*
 * Builds the HTML page that lists sessions, one page at a time. The optional `before` id of the
 * query goes to the store, which returns the sessions with their match counts and the cursors for
 * the neighbouring pages. Each session is rendered into one string of rows, which is then placed
 * with the paging links in the content template and wrapped by the common page shell. Markup built
 * here is passed on as Html, while stored values such as the notes go in as plain strings.
 */
#include "main/pages/sessions.h"

#include <string>

#include "main/format.h"
#include "main/shell.h"
#include "store/sessions.h"

namespace app {

namespace {

const Template kContent(R"html(
        <h1>📧 Session Management</h1>{{nav}}
        <p style="text-align: center; color: #666; margin-bottom: 20px;">Preview and send session summary emails to players</p>
        <table tabindex="0" aria-label="Sessions">
            <thead>
                <tr><th>ID</th><th>Started</th><th>Ended</th><th>Matches</th><th>Notes</th><th>Email</th><th>Actions</th></tr>
            </thead>
            <tbody>{{rows}}
            </tbody>
        </table>{{paging}})html");

// Under the table, so that the page above it stays as it always was.
const Template kPaging(R"html(
        <div class="sessions-paging" style="display: flex; gap: 10px;">{{newer}}{{older}}</div>)html");
const Template kPageLink(R"html(<a href="{{href}}" class="btn btn-sm">{{label}}</a>)html");

// An empty `before` gives the bare /sessions, the first page; 41 gives /sessions?before=41.
std::string page_link(std::optional<std::int64_t> before, std::string_view label) {
  return kPageLink.render(
      {{"href", before ? "/sessions?before=" + std::to_string(*before) : "/sessions"},
       {"label", label}});
}

const Template kRow(R"html(
                <tr>
                    <td>#{{id}}</td>
                    <td>{{started}}</td>
                    <td>{{ended}}</td>
                    <td>{{matches}}</td>
                    <td>{{notes}}</td>
                    <td>{{email}}</td>
                    <td><a href="/sessions/{{id}}/preview" class="btn btn-sm" aria-label="Preview session {{id}}">📧 Preview</a></td>
                </tr>)html");

constexpr const char* kSentBadge = "<span class='badge badge-win'>Sent</span>";
constexpr const char* kPendingBadge =
    "<span class='badge' style='background:#ffc107;color:#000;'>Pending</span>";

}  // namespace

http::Response sessions_list_handler(const common::RequestContext& ctx, const AppState& state,
                                     const LoginState& login) {
  // A default query has no `before`, so this shows the first page.
  return sessions_page_handler(ctx, state, SessionsQuery{}, login);
}

http::Response sessions_page_handler(const common::RequestContext& ctx, const AppState& state,
                                     const SessionsQuery& query, const LoginState& login) {
  std::string rows;
  const auto read = store::sessions_page(ctx, *state.pool, query.before);
  for (const auto& [s, matches] : read.value.sessions) {
    // A missing end time reads "In Progress" and missing notes "-". Only a summary_sent of exactly
    // 1 counts as sent; any other value shows Pending.
    kRow.render_to(rows, {
                             {"id", std::to_string(s.id)},
                             {"started", first16(s.start_time)},
                             {"ended", s.end_time.value_or("In Progress")},
                             {"matches", std::to_string(matches)},
                             {"notes", s.notes.value_or("-")},
                             {"email", Html{s.summary_sent == 1 ? kSentBadge : kPendingBadge}},
                         });
  }
  // "Newer" needs its own flag, has_newer, because an empty `newer` cursor is still a valid
  // target: the first page. For "Older" an empty cursor means no link.
  auto res = http::html(render_page({
      .title = "Sessions - Rallyboard",
      .content = Html{kContent.render({
          {"nav", nav_bar(login)},
          {"rows", Html{rows}},
          {"paging",
           Html{kPaging.render({
               {"newer", Html{read.value.has_newer ? page_link(read.value.newer, "Newer") : ""}},
               {"older", Html{read.value.older ? page_link(read.value.older, "Older") : ""}},
           })}},
      })},
  }));
  // An incomplete read still renders whatever rows it got, but must not be cached, or later
  // requests would be served the partial list.
  res.cacheable = read.complete();
  return res;
}

}  // namespace app
