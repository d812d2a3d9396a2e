/*
 * Checks the e-mail summary of a session: the preview page, the route that sends it, and the
 * variant that answers when mailing is busy. evening() seeds a session with known matches and
 * players, and the handlers run on the shared state_, whose mailer is a recorder unless a test
 * replaces it. Sending reads the recipients, mails them as one batch and only then writes
 * summary_sent, and many tests are about what holds when one of these steps fails. Console output
 * is captured around a send because the handler reports its counts there.
 */
#include "main/pages/session_summary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "db/session.h"
#include "mail/smtp_mailer.h"
#include "support/carried_notice.h"
#include "support/journal_faults.h"
#include "support/recording_mailer.h"
#include "support/relay_process.h"
#include "support/temp_db.h"
#include "whole_pool.h"

namespace {

using testing_support::RecordingMailer;

// Extends the database fixture with sessions, their matches and a recording mailer in place of
// real delivery.
class SessionSummaryTest : public testing_support::TempDbTest {
 protected:
  // mailer_ and state_.mailer are the same object, so a test can steer the mailer and read what
  // the handler handed to it. The base set-up runs first.
  void SetUp() override {
    TempDbTest::SetUp();
    mailer_ = std::make_shared<RecordingMailer>();
    state_.mailer = mailer_;
  }

  // Without an end time the column is NULL, which the preview shows as "In Progress". A failed
  // insert is recorded as a test failure and gives -1.
  std::int64_t add_session(const std::string& start, const char* end = nullptr, int sent = 0) {
    auto id = db_->fetch_one<std::int64_t>(
        "INSERT INTO sessions (start_time, end_time, summary_sent) VALUES (?, ?, ?) RETURNING id",
        start, end ? std::optional<std::string>(end) : std::nullopt, sent);
    EXPECT_TRUE(id.ok()) << id.error().message;
    return id.ok() ? *id : -1;
  }

  // A null `email` leaves the column as add_player made it, while "" stores an empty string.
  // Neither makes the player a recipient, and the tests need both forms.
  std::int64_t player(const std::string& name, const char* email, double singles = 1500,
                      double doubles = 1500) {
    auto id = add_player(name, singles, doubles);
    if (email) {
      EXPECT_TRUE(db_->execute("UPDATE players SET email = ? WHERE id = ?", email, id).ok());
    }
    return id;
  }

  // A match of `session`; `teams` lists (player, team).
  void add_match(std::int64_t session, const std::string& type, int s1, int s2,
                 const std::string& timestamp,
                 const std::vector<std::pair<std::int64_t, int>>& teams) {
    // The ratings written per participant are fixed filler; the top lists are expected to show the
    // ratings given to player(). The assertions leave only this helper, so after a failure the
    // calling test goes on.
    auto match = db_->fetch_one<std::int64_t>(
        "INSERT INTO matches (session_id, match_type, timestamp, team1_score, team2_score) "
        "VALUES (?, ?, ?, ?, ?) RETURNING id",
        session, type, timestamp, s1, s2);
    ASSERT_TRUE(match.ok()) << match.error().message;
    for (auto [p, team] : teams) {
      ASSERT_TRUE(db_->execute("INSERT INTO match_participants (match_id, player_id, team, "
                               "rating_before, rd_before, volatility_before, rating_after, "
                               "rd_after, volatility_after, rating_change) "
                               "VALUES (?, ?, ?, 1500, 350, 0.06, 1500, 350, 0.06, 12.5)",
                               *match, p, team)
                      .ok());
    }
  }

  // Gives -1 if the flag cannot be read, so neither 0 nor 1 is reported by mistake.
  int summary_sent(std::int64_t session) {
    return static_cast<int>(
        db_->fetch_one<std::int64_t>("SELECT summary_sent FROM sessions WHERE id = ?", session)
            .value_or(-1));
  }

  // A session over two UTC days: a doubles match on the later day recorded
  // first, a tied singles match on the earlier day, and players with and
  // without addresses.
  std::int64_t evening() {
    // Runs past midnight, so its matches fall on two days and the grouping by day has something to
    // do.
    auto s = add_session("2024-03-09 23:10:45", "2024-03-10 01:00:00");
    auto zoe = player("Zoë <Z>", "zoe@example.com", 1620.4, 1480);
    auto ann = player("Ann", "ann@example.com", 1522.5, 1530);
    // Bob's address is empty and not NULL, so he plays but gets no mail. That leaves Zoë, Ann and
    // Cy as the three recipients.
    auto bob = player("Bob", "", 1400, 1700);
    auto cy = player("Cy & Co", "cy@example.com", 1499.5, 1400);
    player("Dee", "dee@example.com", 1700, 1100);  // never played
    player("Eve", nullptr, 1300, 1000);
    // Zoë is seated before Ann, and this later match is inserted before the earlier one. Output
    // that followed insertion order would differ from the expected text in both respects.
    add_match(s, "doubles", 11, 9, "2024-03-10 00:30:00", {{zoe, 1}, {ann, 1}, {bob, 2}, {cy, 2}});
    add_match(s, "singles", 7, 7, "2024-03-09 23:20:00", {{cy, 1}, {ann, 2}});
    return s;
  }

  // Kept beside the copy in state_ for its recording interface. It stays readable after a test
  // swaps or resets state_.mailer.
  std::shared_ptr<RecordingMailer> mailer_;
};

// Team mates appear in name order, not seating order. The escaped ampersand both joins two names
// and occurs inside "Cy & Co", so "Bob &amp; Cy &amp; Co" is two players.
constexpr const char* kDoublesLine =
    "<div style='padding:8px;background:#f9f9f9;margin:4px 0;border-radius:4px;'>"
    "<strong>DOUBLES</strong>: Ann &amp; Zoë &lt;Z&gt; vs Bob &amp; Cy &amp; Co (11-9) — "
    "<span style='color:#28a745;'>Ann &amp; Zoë &lt;Z&gt; wins</span></div>";
// There is no wording for a draw: on 7-7 the win goes to team 2, here Ann.
constexpr const char* kTieLine =
    "<div style='padding:8px;background:#f9f9f9;margin:4px 0;border-radius:4px;'>"
    "<strong>SINGLES</strong>: Cy &amp; Co vs Ann (7-7) — "
    "<span style='color:#28a745;'>Ann wins</span></div>";

TEST_F(SessionSummaryTest, PreviewShowsDaysRecipientsTopFiveAndTheForm) {
  auto s = evening();
  auto res = app::session_preview_handler({}, state_, s);
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type, "text/html; charset=utf-8");
  const auto& body = res.body;
  auto id = std::to_string(s);
  EXPECT_NE(body.find("<title>Session #" + id + " Preview - Rallyboard</title>"),
            std::string::npos);
  EXPECT_NE(body.find("<h1>📧 Session #" + id + " Email Preview</h1>"), std::string::npos);
  EXPECT_NE(body.find("<div class=\"stat-value\">2</div><div class=\"stat-label\">Matches</div>"),
            std::string::npos);
  EXPECT_NE(
      body.find("<div class=\"stat-value\">3</div><div class=\"stat-label\">Recipients</div>"),
      std::string::npos);
  // Recipients in name order, escaped; Bob has an empty address, Dee never played.
  auto ann = body.find("<strong>Ann</strong> &lt;ann@example.com&gt;</div>");
  auto cy = body.find("<strong>Cy &amp; Co</strong> &lt;cy@example.com&gt;</div>");
  auto zoe = body.find("<strong>Zoë &lt;Z&gt;</strong> &lt;zoe@example.com&gt;</div>");
  ASSERT_NE(ann, std::string::npos);
  ASSERT_NE(cy, std::string::npos);
  ASSERT_NE(zoe, std::string::npos);
  EXPECT_LT(ann, cy);
  EXPECT_LT(cy, zoe);
  // Bob does appear in the results and the top lists, so the search is for the markup of a
  // recipient entry, not for his name.
  EXPECT_EQ(body.find("Bob</strong>"), std::string::npos);
  // Dee is searched for by address because her name rightly appears in the top lists.
  EXPECT_EQ(body.find("dee@example.com"), std::string::npos);

  // The earlier UTC day first, in both the results and the preview box.
  const std::string days =
      std::string("<h4 style='margin-top:15px;color:#003594;'>📅 2024-03-09</h4>") + kTieLine +
      "<h4 style='margin-top:15px;color:#003594;'>📅 2024-03-10</h4>" + kDoublesLine;
  // Right under the page's h2 the same look is an h3, for the heading order.
  const std::string listed =
      std::string(
          "<h3 style='margin-top:15px;margin-bottom:1.33em;font-size:1em;color:#003594;'>"
          "📅 2024-03-09</h3>") +
      kTieLine +
      "<h3 style='margin-top:15px;margin-bottom:1.33em;font-size:1em;color:#003594;'>📅 "
      "2024-03-10</h3>" +
      kDoublesLine;
  // Heading and list are joined in one search, which proves that the results follow directly. The
  // same days are expected twice on the page, with different heading levels.
  auto first = body.find("<h2>🎾 Match Results (by Day)</h2>" + listed);
  auto second = body.find("<h4>🎾 Match Results</h4>" + days);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  // The start is cut to the minute, while the end is shown with its seconds.
  EXPECT_NE(body.find("<p>Session: 2024-03-09 23:10 to 2024-03-10 01:00:00</p>"),
            std::string::npos);
  // All players count for the top five, played or not; places 4 and 5 have no medal.
  EXPECT_NE(
      body.find("<h4>📊 Top Singles</h4><div>🥇1. Dee - 1700</div><div>🥈2. Zoë &lt;Z&gt; - "
                "1620</div><div>🥉3. Ann - 1522</div><div>4. Cy &amp; Co - 1500</div>"
                "<div>5. Bob - 1400</div></div>"),
      std::string::npos);
  EXPECT_NE(body.find("<h4>📊 Top Doubles</h4><div>🥇1. Bob - 1700</div>"), std::string::npos);
  // The number in the confirmation has to agree with the recipients card above.
  EXPECT_NE(body.find("<form method=\"POST\" action=\"/sessions/" + id +
                      "/send\" style=\"text-align: center; margin-top: 30px;\" onsubmit=\"return "
                      "confirm('Send session summary to 3 recipient(s)?')\">"),
            std::string::npos);
  EXPECT_NE(body.find("<button type=\"submit\" class=\"btn btn-success\" style=\"font-size: 18px; "
                      "padding: 15px 40px;\">📧 Send Session Summary</button>"),
            std::string::npos);
  EXPECT_EQ(body.find("already been sent"), std::string::npos);
  EXPECT_NE(body.find("<a href=\"/sessions\" class=\"back-link\">← Back to Sessions</a>"),
            std::string::npos);
}

// Covers the two states in which the form is withheld: a session without recipients and one whose
// summary has been sent.
TEST_F(SessionSummaryTest, PreviewOfAnEmptyOrSentSession) {
  player("Abe", "abe@example.com");
  auto empty = add_session("2024-05");  // a start time shorter than stored ones
  auto body = app::session_preview_handler({}, state_, empty).body;
  EXPECT_NE(body.find("<div class=\"stat-value\">0</div><div class=\"stat-label\">Matches</div>"),
            std::string::npos);
  EXPECT_NE(
      body.find("<h2>📬 Recipients</h2>\n        <p style='color: #dc3545;'>⚠️ No players "
                "with email addresses participated in this session</p>"),
      std::string::npos);
  // With no matches the results heading is followed at once by the next heading, without a
  // placeholder text.
  EXPECT_NE(body.find("<h2>🎾 Match Results (by Day)</h2>\n        <h2>📄 Email Preview</h2>"),
            std::string::npos);
  // The start is shorter than the part that is normally shown and must come out whole.
  EXPECT_NE(body.find("<p>Session: 2024-05 to In Progress</p>"), std::string::npos);
  // The top lists do not depend on the session, so Abe leads although nobody played.
  EXPECT_NE(body.find("<div>🥇1. Abe - 1500</div>"), std::string::npos);
  EXPECT_EQ(body.find("<form"), std::string::npos);

  auto s = evening();
  ASSERT_TRUE(db_->execute("UPDATE sessions SET summary_sent = 1 WHERE id = ?", s).ok());
  body = app::session_preview_handler({}, state_, s).body;
  EXPECT_NE(body.find("\n        <div style=\"background: #d4edda; padding: 15px; "
                      "border-radius: 8px; margin-bottom: 20px;\">✅ This session summary has "
                      "already been sent.</div>\n        <div class=\"stats-grid\">"),
            std::string::npos);
  // This session has three recipients, so it is the flag alone that removes the form.
  EXPECT_EQ(body.find("<form"), std::string::npos);
}

TEST_F(SessionSummaryTest, PreviewFailures) {
  auto missing = app::session_preview_handler({}, state_, 42);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(missing.body, "Session not found");

  // Follow-up queries that fail leave their parts empty.
  auto s = evening();
  // The matches survive, but recipients and team names are gone. The line keeps its score and
  // shows blanks around "vs".
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants").ok());
  auto res = app::session_preview_handler({}, state_, s);
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("⚠️ No players with email addresses"), std::string::npos);
  EXPECT_NE(res.body.find("<strong>SINGLES</strong>:  vs  (7-7)"), std::string::npos);

  // The session's own row is the one query the page cannot do without, so its failure gives 500
  // where the others only leave gaps.
  ASSERT_TRUE(db_->execute_script("DROP TABLE matches; DROP TABLE sessions").ok());
  res = app::session_preview_handler({}, state_, s);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "no such table: sessions");
}

// Follows one successful send from end to end: response, console line, flag, recipients and the
// complete document.
TEST_F(SessionSummaryTest, SendMailsTheDocumentAndMarksTheSession) {
  auto s = evening();
  // The capture is ended before any check runs, so that the output of a failing check is not
  // swallowed with it.
  testing::internal::CaptureStdout();
  auto res = app::send_session_email({}, state_, s);
  auto out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(res.status, 303);
  // The Location as before; the one-shot notice rides in a cookie after it.
  ASSERT_EQ(res.headers.size(), 2u);
  EXPECT_EQ(res.headers[0], (std::pair<std::string, std::string>{"Location", "/sessions"}));
  EXPECT_EQ(out, "📧 Sent session summary to 3/3 recipients\n");
  EXPECT_EQ(summary_sent(s), 1);

  auto batches = mailer_->batches();
  // One batch carries all three recipients. The assertion also guards the indexing below.
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].subject, "🏓 Pickleball Session Summary");
  // The database's order, unsorted; names and addresses as stored.
  auto expected = db_->fetch_all<mail::Recipient>(
                         "SELECT DISTINCT p.name, p.email FROM players p JOIN match_participants "
                         "mp ON p.id = mp.player_id JOIN matches m ON mp.match_id = m.id WHERE "
                         "m.session_id = ? AND p.email IS NOT NULL AND p.email != ''",
                         s)
                      .value_or({});
  ASSERT_EQ(batches[0].recipients.size(), 3u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(batches[0].recipients[i].name, expected[i].name);
    EXPECT_EQ(batches[0].recipients[i].email, expected[i].email);
  }
  // Shared by the three section headings; the two rating sections add a top margin to it.
  const std::string style = "color: #333; border-bottom: 2px solid #003594; padding-bottom: 10px;";
  // The mail has its own layout, with tables where the preview uses blocks, so both have to be
  // kept in step by hand. Places 4 and 5 keep the space that would follow a medal. Eve is sixth in
  // both lists, with 1300 and 1000, and is cut off.
  EXPECT_EQ(
      batches[0].html,
      "<!DOCTYPE html>\n<html>\n<head><meta charset=\"UTF-8\"></head>\n"
      "<body style=\"font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Arial, "
      "sans-serif; background: #f5f5f5; padding: 20px;\">\n"
      "<div style=\"max-width: 600px; margin: 0 auto; background: white; padding: 30px; "
      "border-radius: 12px;\">\n"
      "<h1 style=\"color: #003594; text-align: center;\">🏓 Pickleball Session Summary</h1>\n"
      "<h2 style=\"" +
          style +
          "\">🎾 Match Results</h2>\n"
          "<h3 style='color:#003594;margin-top:20px;'>📅 2024-03-09</h3><table "
          "style='width:100%;'><tr><td><strong>SINGLES</strong></td><td>Cy &amp; Co vs "
          "Ann</td><td>7-7</td><td style='color:#28a745;'>Ann wins</td></tr></table>"
          "<h3 style='color:#003594;margin-top:20px;'>📅 2024-03-10</h3><table "
          "style='width:100%;'><tr><td><strong>DOUBLES</strong></td><td>Ann &amp; Zoë &lt;Z&gt; "
          "vs Bob &amp; Cy &amp; Co</td><td>11-9</td><td style='color:#28a745;'>Ann &amp; "
          "Zoë &lt;Z&gt; wins</td></tr></table>\n"
          "<h2 style=\"" +
          style +
          " margin-top: 30px;\">📊 Top Singles</h2>\n"
          "<table style=\"width: 100%;\"><tr><td>🥇 1. Dee</td><td "
          "style='text-align:right;'>1700</td></tr><tr><td>🥈 2. Zoë &lt;Z&gt;</td><td "
          "style='text-align:right;'>1620</td></tr><tr><td>🥉 3. Ann</td><td "
          "style='text-align:right;'>1522</td></tr><tr><td> 4. Cy &amp; Co</td><td "
          "style='text-align:right;'>1500</td></tr><tr><td> 5. Bob</td><td "
          "style='text-align:right;'>1400</td></tr></table>\n"
          "<h2 style=\"" +
          style +
          " margin-top: 30px;\">📊 Top Doubles</h2>\n"
          "<table style=\"width: 100%;\"><tr><td>🥇 1. Bob</td><td "
          "style='text-align:right;'>1700</td></tr><tr><td>🥈 2. Ann</td><td "
          "style='text-align:right;'>1530</td></tr><tr><td>🥉 3. Zoë &lt;Z&gt;</td><td "
          "style='text-align:right;'>1480</td></tr><tr><td> 4. Cy &amp; Co</td><td "
          "style='text-align:right;'>1400</td></tr><tr><td> 5. Dee</td><td "
          "style='text-align:right;'>1100</td></tr></table>\n"
          "<p style=\"text-align: center; margin-top: 30px; color: #666; font-size: 12px;\">"
          "Rallyboard Tracker - Glicko-2 Rating System</p>\n</div>\n</body>\n</html>\n");

  // Posting again mails everybody again, whatever the flag.
  (void)app::send_session_email({}, state_, s);
  // The flag withdraws the form from the preview, but the route itself does not look at it.
  EXPECT_EQ(mailer_->batches().size(), 2u);
}

TEST_F(SessionSummaryTest, SendCountsWhatTheMailerAccepted) {
  auto s = evening();
  // Each recipient is refused one by one, yet the batch as such ran. That is why the answer is
  // still a redirect and the flag is set.
  mailer_->refuse_all();
  testing::internal::CaptureStdout();
  auto res = app::send_session_email({}, state_, s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "📧 Sent session summary to 0/3 recipients\n");
  EXPECT_EQ(res.status, 303);
  EXPECT_EQ(summary_sent(s), 1);  // set even when nothing was accepted
}

TEST_F(SessionSummaryTest, SendRefusals) {
  // No recipient: 400, nothing mailed or written; an unknown session alike.
  player("Abe", "abe@example.com");
  auto empty = add_session("2024-05-01 10:00:00");
  // An unknown session has no participants, so it ends in the same 400 as an empty one and not in
  // a 404.
  for (std::int64_t id : {empty, std::int64_t{999}}) {
    auto res = app::send_session_email({}, state_, id);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "No recipients with email addresses");
  }
  EXPECT_EQ(summary_sent(empty), 0);
  EXPECT_TRUE(mailer_->batches().empty());

  // Settings that make sending impossible: 500 with the text, flag unchanged.
  auto s = evening();
  // Here the sending fails as a whole, unlike the refusals per recipient above, so the text
  // reaches the client and the flag stays 0.
  mailer_->fail_with("SMTP_PASSWORD is not set");
  auto res = app::send_session_email({}, state_, s);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "SMTP_PASSWORD is not set");
  EXPECT_EQ(summary_sent(s), 0);

  // A state without any mailer must end in an error response too.
  state_.mailer.reset();
  EXPECT_EQ(app::send_session_email({}, state_, s).status, 500);

  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants").ok());
  // The mailer is still unset at this point, yet the database error is what comes back: the
  // recipients are read before the mailer is needed.
  res = app::send_session_email({}, state_, s);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "no such table: match_participants");
}

// The mails are out by the time the flag is written, so a write that fails has to be reported
// instead of ending in the usual redirect.
TEST_F(SessionSummaryTest, AFlagTheFullDiskRefusesIsAnError) {
  auto s = evening();
  testing_support::JournalFaults faults;
  auto pool = db::create_pool(path_);  // its connections write through the faulty disk
  ASSERT_TRUE(pool.ok());
  state_.pool = *pool;
  // Armed only once the pool is open, so that the failure hits the handler's write and not the
  // opening.
  faults.fail_after(0);
  testing::internal::CaptureStdout();
  auto res = app::send_session_email({}, state_, s);
  (void)testing::internal::GetCapturedStdout();
  // Shows the order of the steps: the batch was handed over before the write failed.
  EXPECT_EQ(mailer_->batches().size(), 1u);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "database or disk is full");
  // The fault is lifted before the flag is read back, so the read cannot be disturbed by it.
  faults.heal();
  EXPECT_EQ(summary_sent(s), 0);
}

// Mailing can take long, and a connection kept during it would be lost to other requests. The hook
// runs in the middle of the send and tries to take the whole pool.
TEST_F(SessionSummaryTest, SendHoldsNoConnectionWhileMailing) {
  auto s = evening();
  // Starts as false, so the test also fails if the hook is never called.
  bool all_free = false;
  mailer_->during_send = [&] {
    // The handler keeps neither a lease nor an open read.
    testing_support::take_whole_pool(*state_.pool);
    // take_whole_pool reports trouble as a fatal test failure, which leaves only that helper, so
    // the outcome is picked up here.
    all_free = !testing::Test::HasFatalFailure();
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ(app::send_session_email({}, state_, s).status, 303);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_TRUE(all_free);
}

// The recipients of the send route, in the order it mails them.
std::vector<mail::Recipient> send_order(db::Connection& db, std::int64_t s) {
  // Repeats the query of the send route, which has no ORDER BY. The order is therefore whatever
  // the database yields for this text, and rewording one query without the other could make the
  // two differ.
  return db
      .fetch_all<mail::Recipient>(
          "SELECT DISTINCT p.name, p.email FROM players p JOIN match_participants mp ON p.id = "
          "mp.player_id JOIN matches m ON mp.match_id = m.id WHERE m.session_id = ? AND "
          "p.email IS NOT NULL AND p.email != ''",
          s)
      .value_or({});
}

// The console lines of recipients who all failed with `error`, in order.
std::string failure_lines(const std::vector<mail::Recipient>& recipients,
                          const std::string& error) {
  // Expects one line for each recipient, with the address alone and not the name.
  std::string out;
  for (const auto& r : recipients) out += "Failed to send to " + r.email + ": " + error + "\n";
  return out;
}

// Nothing is attempted here, so the flag stays 0 and the form remains available for another try.
// That sets it apart from a batch that ran and was refused, which marks the session.
TEST_F(SessionSummaryTest, WhenTheMailLaneIsBusyNobodyIsMailedAndTheSessionStaysUnsent) {
  auto s = evening();
  testing::internal::CaptureStdout();
  // The count goes to standard output and the failures to standard error, so both are captured and
  // compared apart.
  testing::internal::CaptureStderr();
  auto res = app::send_session_email_when_busy({}, state_, s);
  auto err = testing::internal::GetCapturedStderr();
  auto out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(res.status, 303);
  // The Location as before; the one-shot notice rides in a cookie after it.
  ASSERT_EQ(res.headers.size(), 2u);
  EXPECT_EQ(res.headers[0], (std::pair<std::string, std::string>{"Location", "/sessions"}));
  EXPECT_EQ(out, "📧 Sent session summary to 0/3 recipients\n");
  auto recipients = send_order(*db_, s);
  ASSERT_EQ(recipients.size(), 3u);
  EXPECT_EQ(err, failure_lines(recipients, "the mail lane is busy, try again shortly"));
  EXPECT_TRUE(mailer_->batches().empty());
  EXPECT_EQ(summary_sent(s), 0);

  // The refusals of the send route stand.
  auto empty = add_session("2024-05-01 10:00:00");
  // The busy variant reads the recipients as well, so it can still tell a session with nobody to
  // mail from one that has to wait.
  res = app::send_session_email_when_busy({}, state_, empty);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "No recipients with email addresses");
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants").ok());
  res = app::send_session_email_when_busy({}, state_, s);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "no such table: match_participants");
}

// The server is asked to stop while the relay holds the second message: the
// request still ends as a batch does, with the true count, a line for each
// recipient who got nothing, and the session marked.
TEST_F(SessionSummaryTest, AStopDuringTheBatchEndsItAndMarksTheSession) {
  auto s = evening();
  // The relay lets the first message through and holds from the second on, which fixes the point
  // at which the stop arrives.
  testing_support::RelayProcess relay(R"({"hold_from": 2})");
  // Replaces the recorder with the real SMTP mailer, since breaking off a running delivery is what
  // is tested.
  state_.mailer = std::make_shared<mail::SmtpMailer>(relay.settings());
  std::stop_source stop;
  state_.stopping = stop.get_token();
  // Asks for the stop only after the relay reports that it is holding a message. Without this wait
  // the stop could come before the first delivery, and the count of 1 would depend on timing.
  std::thread stopper([&] {
    EXPECT_TRUE(relay.wait_for("holding", 1));
    stop.request_stop();
  });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto res = app::send_session_email({}, state_, s);
  auto err = testing::internal::GetCapturedStderr();
  auto out = testing::internal::GetCapturedStdout();
  // The thread refers to the local relay and stop source, so it has to end before they go out of
  // scope.
  stopper.join();
  EXPECT_EQ(res.status, 303);
  // The Location as before; the one-shot notice rides in a cookie after it.
  ASSERT_EQ(res.headers.size(), 2u);
  EXPECT_EQ(res.headers[0], (std::pair<std::string, std::string>{"Location", "/sessions"}));
  EXPECT_EQ(out, "📧 Sent session summary to 1/3 recipients\n");
  auto notice = testing_support::carried_notice(res);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->headline, "Sent to 1 of 3 recipients.");
  EXPECT_TRUE(notice->failed);
  // One line for each of the two recipients left without mail.
  EXPECT_EQ(notice->lines.size(), 2u);
  auto recipients = send_order(*db_, s);
  ASSERT_EQ(recipients.size(), 3u);
  // Delivery follows send_order, so the first recipient got the message. The second, held by the
  // relay, and the third, never begun, fail with the same text.
  EXPECT_EQ(err, failure_lines({recipients[1], recipients[2]}, "the server is stopping"));
  EXPECT_EQ(relay.count("message"), 1);
  // Marked although two were missed, because the first has the mail and sending again would reach
  // that recipient twice.
  EXPECT_EQ(summary_sent(s), 1);
}

// A batch may outlast the pool's wait. The mark that follows it waits for its
// own turn from then, here behind a recording that holds the writer turn,
// instead of failing at once and leaving a mailed session to be sent twice.
TEST_F(SessionSummaryTest, ASessionMailedForLongIsStillMarkedBehindAWriter) {
  using namespace std::chrono_literals;
  auto s = evening();
  // A short wait of 200 ms lets the test outlast it without running long.
  auto pool = db::Pool::open(path_, 5, 200ms);
  ASSERT_TRUE(pool.ok());
  // A copy with its own pool. The thread started below refers to it, so it must live until that
  // thread is joined.
  app::AppState state = state_;
  state.pool = *pool;
  std::thread recording;
  mailer_->during_send = [&] {
    std::this_thread::sleep_for(250ms);  // past the request's arrival + the wait
    // Lets the hook wait until the other thread really holds the writer turn, so the handler's
    // mark is certain to find it taken.
    std::promise<void> holding;
    auto held = holding.get_future();
    // The promise can only be moved, not copied, so it is moved into the lambda, which must be
    // mutable to set it.
    recording = std::thread([&state, holding = std::move(holding)]() mutable {
      auto writer = state.pool->acquire_writer({});
      holding.set_value();
      // The turn is released when `writer` goes out of scope after these 50 ms, well within a
      // fresh wait of 200 ms. Counted from the request's arrival, the wait would have run out
      // during the 250 ms of mailing.
      std::this_thread::sleep_for(50ms);
    });
    // Returning from the hook ends the mailing, and the handler then goes on to write the flag.
    held.wait();
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ(app::send_session_email({}, state, s).status, 303);
  (void)testing::internal::GetCapturedStdout();
  // The thread was started inside the hook, so it can be joined only after the send has returned.
  recording.join();
  EXPECT_EQ(summary_sent(s), 1);
}

}  // namespace
