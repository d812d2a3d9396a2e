/*
 * Previews the summary mail of a session, sends it to the players who have an address, and answers
 * for a batch that cannot start. The preview and the mail render the same summary through shared
 * helpers with different templates, so both list the same matches and standings. Sending reads
 * everything first, hands the batch to the mailer, marks the session as sent and then redirects
 * with a notice about the result. That mark is what later removes the send button from the
 * preview, so it is set only after the mailer has returned without an error.
 */
#include "main/pages/session_summary.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/db_answer.h"
#include "main/format.h"
#include "main/notice.h"
#include "main/pages/places.h"
#include "main/pages/refused_batch.h"
#include "main/shell.h"
#include "store/rules.h"
#include "store/session_summary.h"

namespace app {

namespace {

// The matches appear twice: {{days_listed}} is the page's own list, and {{days}} is the one inside
// the framed preview of the mail. Only their headings differ.
const Template kContent(R"html(
        <h1>📧 Session #{{id}} Email Preview</h1>{{nav}}{{notice}}
        <div class="stats-grid">
            <div class="stat-card"><div class="stat-value">{{match_count}}</div><div class="stat-label">Matches</div></div>
            <div class="stat-card"><div class="stat-value">{{recipient_count}}</div><div class="stat-label">Recipients</div></div>
        </div>
        <h2>📬 Recipients</h2>{{recipients}}
        <h2>🎾 Match Results (by Day)</h2>{{days_listed}}
        <h2>📄 Email Preview</h2>
        <div style="border: 2px solid #003594; border-radius: 8px; padding: 20px; background: #fafafa;">
            <h3 style="color: #003594;">🏓 Pickleball Session Summary</h3>
            <p>Session: {{start}} to {{end}}</p>
            <h4>🎾 Match Results</h4>{{days}}
            <div style="display: grid; grid-template-columns: 1fr 1fr; gap: 20px; margin-top: 20px;">
                <div><h4>📊 Top Singles</h4>{{singles}}</div>
                <div><h4>📊 Top Doubles</h4>{{doubles}}</div>
            </div>
        </div>{{form}}
        <a href="/sessions" class="back-link">← Back to Sessions</a>)html");

constexpr const char* kSentNotice = R"html(
        <div style="background: #d4edda; padding: 15px; border-radius: 8px; margin-bottom: 20px;">✅ This session summary has already been sent.</div>)html";
constexpr const char* kNoRecipients = R"html(
        <p style='color: #dc3545;'>⚠️ No players with email addresses participated in this session</p>)html";

const Template kRecipient(R"html(
        <div style="padding: 8px; background: #f9f9f9; margin: 4px 0; border-radius: 4px;"><strong>{{name}}</strong> &lt;{{email}}&gt;</div>)html");

// The count in the confirmation is that of the recipients when the preview was built; the send
// reads them again.
const Template kSendForm(R"html(
        <form method="POST" action="/sessions/{{id}}/send" style="text-align: center; margin-top: 30px;" onsubmit="return confirm('Send session summary to {{count}} recipient(s)?')">
            <button type="submit" class="btn btn-success" style="font-size: 18px; padding: 15px 40px;">📧 Send Session Summary</button>
        </form>)html");

const Template kLogInToSend(R"html(
        <p style="text-align: center; margin-top: 30px;">{{link}}</p>)html");

const Template kPreviewDay(R"html(<h4 style='margin-top:15px;color:#003594;'>📅 {{date}}</h4>)html");
// The same look one level up, for the days right under the page's h2.
const Template kListedDay(
    R"html(<h3 style='margin-top:15px;margin-bottom:1.33em;font-size:1em;color:#003594;'>📅 {{date}}</h3>)html");
const Template kPreviewMatch(
    R"html(<div style='padding:8px;background:#f9f9f9;margin:4px 0;border-radius:4px;'><strong>{{type}}</strong>: {{team1}} vs {{team2}} ({{score1}}-{{score2}}) — <span style='color:#28a745;'>{{winners}} wins</span></div>)html");

// The styles stand on the elements themselves, because many mail clients drop style sheets and the
// site's own page shell is not part of a mail.
const Template kEmail(R"html(<!DOCTYPE html>
<html>
<head><meta charset="UTF-8"></head>
<body style="font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Arial, sans-serif; background: #f5f5f5; padding: 20px;">
<div style="max-width: 600px; margin: 0 auto; background: white; padding: 30px; border-radius: 12px;">
<h1 style="color: #003594; text-align: center;">🏓 Pickleball Session Summary</h1>
<h2 style="color: #333; border-bottom: 2px solid #003594; padding-bottom: 10px;">🎾 Match Results</h2>
{{days}}
<h2 style="color: #333; border-bottom: 2px solid #003594; padding-bottom: 10px; margin-top: 30px;">📊 Top Singles</h2>
<table style="width: 100%;">{{singles}}</table>
<h2 style="color: #333; border-bottom: 2px solid #003594; padding-bottom: 10px; margin-top: 30px;">📊 Top Doubles</h2>
<table style="width: 100%;">{{doubles}}</table>
<p style="text-align: center; margin-top: 30px; color: #666; font-size: 12px;">Rallyboard Tracker - Glicko-2 Rating System</p>
</div>
</body>
</html>
)html");
// This heading also holds the table of its matches, so it has to be rendered with
// rows_inside_heading set; the page headings have no {{rows}}.
const Template kEmailDay(
    R"html(<h3 style='color:#003594;margin-top:20px;'>📅 {{date}}</h3><table style='width:100%;'>{{rows}}</table>)html");
const Template kEmailMatch(
    R"html(<tr><td><strong>{{type}}</strong></td><td>{{team1}} vs {{team2}}</td><td>{{score1}}-{{score2}}</td><td style='color:#28a745;'>{{winners}} wins</td></tr>)html");

std::string upper(std::string text) {
  // Works byte by byte. The cast to unsigned char is needed because toupper is undefined for
  // negative values, which a plain char can hold for bytes outside ASCII.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Joins the names of one side in the order of the participants: two players give "A & B", one
// gives just the name, and none gives an empty text.
std::string team_names(const store::SessionMatch& m, int team) {
  std::string names;
  bool first = true;
  for (const auto& p : m.participants) {
    if (p.team != team) continue;
    if (!first) names += " & ";
    first = false;
    names += p.name;
  }
  return names;
}

// One line per match through `row`, grouped under `day` headings.
std::string render_days(const std::vector<store::SessionDay>& days, const Template& heading,
                        const Template& row, bool rows_inside_heading) {
  std::string out;
  for (const auto& day : days) {
    std::string lines;
    for (const auto& m : day.matches) {
      // Both names are kept because each match uses them twice: once for the pairing and once for
      // the winners, where winning_team picks one of the two.
      std::string team1 = team_names(m, 1);
      std::string team2 = team_names(m, 2);
      row.render_to(
          lines,
          {
              {"type", upper(m.match_type)},
              {"team1", team1},
              {"team2", team2},
              {"score1", std::to_string(m.team1_score)},
              {"score2", std::to_string(m.team2_score)},
              {"winners", store::winning_team(m.team1_score, m.team2_score) == 1 ? team1 : team2},
          });
    }
    // In the mail, the rows must sit inside the table that the heading template opens and closes,
    // so they are passed into it. On the page, each match is a block of its own and simply follows
    // its heading.
    if (rows_inside_heading) {
      heading.render_to(out, {{"date", day.date}, {"rows", Html{lines}}});
    } else {
      heading.render_to(out, {{"date", day.date}});
      out += lines;
    }
  }
  return out;
}

void print_summary_line(std::int32_t sent, std::size_t total) {
  std::printf("📧 Sent session summary to %d/%zu recipients\n", sent, total);
  // Output to a pipe or file is buffered in full blocks, so without the flush the line could
  // appear much later than the batch it reports.
  std::fflush(stdout);
}

// The place lines go into table elements here, so they use the row template, whereas the preview
// page uses kPagePlaceLine for the same standings.
std::string email_document(const store::SessionSummary& summary) {
  return kEmail.render({
      {"days", Html{render_days(summary.days, kEmailDay, kEmailMatch, true)}},
      {"singles", Html{place_lines(summary.singles, kEmailPlaceRow)}},
      {"doubles", Html{place_lines(summary.doubles, kEmailPlaceRow)}},
  });
}

}  // namespace

http::Response session_preview_handler(const common::RequestContext& ctx, const AppState& state,
                                       std::int64_t id, const LoginState& login) {
  // One lease and one read for everything; the page is built after the
  // connection is back in the pool.
  auto read = store::read_session_preview(ctx, *state.pool, id);
  if (!read) return database_failure(read.error());
  // The read itself succeeded; an empty value means that there is no such session.
  if (!read->value) return http::text(404, "Session not found");
  // These names refer to parts of the value that was read and are bound by position, so a change
  // to the order of its members must be followed here.
  const auto& [session, match_count, recipients, summary] = *read->value;

  std::string recipient_lines;
  for (const auto& r : recipients) {
    kRecipient.render_to(recipient_lines, {{"name", r.name}, {"email", r.email}});
  }
  if (recipients.empty()) recipient_lines = kNoRecipients;
  const std::string id_text = std::to_string(id);
  std::string form;
  // The form appears only while the session is unsent and someone can receive the mail. Without a
  // login that shows controls, a log-in link takes its place. In all other cases it stays empty,
  // and the page explains itself through the sent notice or the warning about missing recipients.
  if (session.summary_sent == 0 && !recipients.empty()) {
    form = shows_controls(login)
               ? kSendForm.render({{"id", id_text}, {"count", std::to_string(recipients.size())}})
               : kLogInToSend.render({{"link", log_in_to_record(login, "btn btn-success")}});
  }
  const std::string title = "Session #" + id_text + " Preview - Rallyboard";
  auto res = http::html(render_page({
      .title = title,
      .content = Html{kContent.render({
          {"id", id_text},
          {"nav", nav_bar(login)},
          {"notice", Html{session.summary_sent == 1 ? kSentNotice : ""}},
          {"match_count", std::to_string(match_count)},
          {"recipient_count", std::to_string(recipients.size())},
          {"recipients", Html{recipient_lines}},
          {"days_listed", Html{render_days(summary.days, kListedDay, kPreviewMatch, false)}},
          {"days", Html{render_days(summary.days, kPreviewDay, kPreviewMatch, false)}},
          {"start", first16(session.start_time)},
          {"end", session.end_time.value_or("In Progress")},
          {"singles", Html{place_lines(summary.singles, kPagePlaceLine)}},
          {"doubles", Html{place_lines(summary.doubles, kPagePlaceLine)}},
          {"form", Html{form}},
      })},
  }));
  // An incomplete read still gives a page, but one that must not be cached.
  res.cacheable = read->complete();
  return res;
}

http::Response send_session_email(const common::RequestContext& ctx, const AppState& state,
                                  std::int64_t id) {
  // Everything the e-mail needs is read first: the lease goes back to the
  // pool before the batch, which may wait on the relay for long.
  auto mailing = store::read_session_mailing(ctx, *state.pool, id);
  if (!mailing) return database_failure(mailing.error());
  if (mailing->recipients.empty()) return http::text(400, "No recipients with email addresses");
  // Moves the recipients out of the mailing, so from here on only its summary may be used; later
  // counts come from the new list.
  auto recipients = mail::recipients_of(std::move(mailing->recipients));
  if (!state.mailer) return http::text(500, "Mail sending is not configured");

  std::vector<mail::SendFailure> failures;
  // The mailer returns how many mails went out and puts those that did not into failures. Single
  // failures therefore do not end the request: they reach the organiser through the notice. Only
  // an error of the whole call answers 500, and the session then stays unmarked.
  auto sent =
      state.mailer->send_summary_mail(recipients, kSessionSummarySubject,
                                      email_document(mailing->summary), state.stopping, &failures);
  if (!sent) return http::text(500, sent.error());
  // Printed before the mark is attempted, so the count is on record even if storing the flag
  // fails.
  print_summary_line(*sent, recipients.size());

  // The batch may have outlasted the request's wait: the mark waits afresh
  // from now, so that a recording under way does not cost the flag (and
  // every player a second copy at the next send). The mails are out either
  // way; a flag the database could not store is said, or the preview would
  // offer to send them again without a word.
  if (auto marked = store::mark_summary_sent(common::RequestContext{}, *state.pool, id);
      !marked && !marked.error().row_refused()) {
    // A row_refused error does not come here: the organiser then gets the ordinary redirect and
    // notice.
    return database_failure(marked.error());
  }
  auto res = http::see_other("/sessions");
  carry_notice(res, send_notice(*sent, recipients.size(), failures));
  return res;
}

// Answers as a send would if each mail had failed, without touching the mailer. It reads only the
// recipients, since no mail is composed.
http::Response send_session_email_when_busy(const common::RequestContext& ctx,
                                            const AppState& state, std::int64_t id) {
  auto rows = store::read_session_recipients(ctx, *state.pool, id);
  if (!rows) return database_failure(rows.error());
  // The same answer as in the ordinary send, so a session without recipients is not reported as a
  // busy lane.
  if (rows->empty()) return http::text(400, "No recipients with email addresses");
  const auto recipients = mail::recipients_of(std::move(*rows));
  auto failures = refuse_batch(recipients, kMailLaneBusy);
  // For five recipients this prints 0/5, the same line that the ordinary send leaves.
  print_summary_line(0, recipients.size());
  // Nothing went out: the session stays unmarked, so the preview keeps its button.
  auto res = http::see_other("/sessions");
  // The notice gets the failure list from refuse_batch, so each recipient is named with the busy
  // reason.
  carry_notice(res, send_notice(0, recipients.size(), failures));
  return res;
}

}  // namespace app
