/*
 * Runs the daily summary handlers as plain function calls against a temporary database and a
 * mailer that records its batches. A test stores players and matches, calls a handler with a
 * DailyQuery and looks for exact pieces of markup in the answer or in the recorded mail. The
 * fixture and the handlers share state_, so rows and mailer must be in place before the call.
 * Smaller tests pin the helpers behind the pages: dates, first words, the synergy grid and chart
 * addresses. The expected texts are literal, so a changed style or label has to be changed here as
 * well.
 */
#include "main/pages/daily.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "db/migrations.h"
#include "main/dates.h"
#include "main/html.h"
#include "main/pages/daily_email.h"
#include "support/carried_notice.h"
#include "support/recording_mailer.h"
#include "support/temp_db.h"
#include "whole_pool.h"

namespace {

using app::DailyQuery;
using testing_support::has;

// The search restarts one byte after the last hit, so overlapping hits count too: "aa" is found
// twice in "aaa". An empty part would give body.size() + 1.
std::size_t count_of(const std::string& body, const std::string& part) {
  std::size_t n = 0;
  for (auto at = body.find(part); at != std::string::npos; at = body.find(part, at + 1)) ++n;
  return n;
}

// Adds a recording mailer to the temporary database of the base class. The handlers reach the
// mailer through state_.mailer, while the tests read the same object through mailer_, whose type
// has batches() and the switches that make sending fail.
class DailyTest : public testing_support::TempDbTest {
 protected:
  void SetUp() override {
    TempDbTest::SetUp();
    fresh_mailer();
  }

  // Replaces the mailer in both places at once; setting just one would leave the test reading a
  // different object from the one the handler used. Recorded batches and failure switches go with
  // the old mailer, so a test can call this halfway to start from zero.
  void fresh_mailer() {
    mailer_ = std::make_shared<testing_support::RecordingMailer>();
    state_.mailer = mailer_;
  }

  // An ASSERT in a helper leaves the helper and not the test, so a failed update is reported while
  // the test runs on. Passing "" takes an address away again.
  void set_email(std::int64_t player, const std::string& email) {
    ASSERT_TRUE(db_->execute("UPDATE players SET email = ? WHERE id = ?", email, player).ok());
  }

  // Fetches the organiser's page. The checks are EXPECTs so that the body is still returned after
  // a failure, and they also hold the page to status 200 for odd dates and dropped tables.
  std::string page(const char* date) {
    auto res = app::daily_summary_handler({}, state_, DailyQuery{date});
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.content_type, "text/html; charset=utf-8");
    return res.body;
  }
  // Fetches the public page. nullopt stands for a request without a date, which is a different
  // case from an empty date text.
  std::string public_page(std::optional<std::string> date) {
    auto res = app::daily_public_handler({}, state_, DailyQuery{std::move(date)});
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.content_type, "text/html; charset=utf-8");
    return res.body;
  }

  // Ann and Bob play singles at 02:30 UTC (21:30 shown), then Ann & Cy lose
  // an 11-11 doubles to Bob & Dee; a match of the next UTC day stays out.
  void play_the_day() {
    // The two numbers are the singles and doubles ratings on the player's own row, which the
    // leaderboards read. They need not agree with the ratings stored with the matches: Ann has
    // 1510 doubles here, but her doubles seat below ends on 1520.7.
    ann_ = add_player("Ann", 1540.7, 1510.0);
    bob_ = add_player("Bob", 1459.3, 1490.0);
    cy_ = add_player("Cy Young", 1500.0, 1480.0);
    dee_ = add_player("Dee", 1500.0, 1520.0);
    // Four people play but two have an address, which keeps the count of recipients (2) apart from
    // the count of players (4).
    set_email(ann_, "ann@example.com");
    set_email(dee_, "dee@example.com");
    // A seat is player, team, rating change and rating after the match. The day is picked by its
    // UTC date although the clock is shown five hours earlier, so this match belongs to 10 March
    // and still reads 21:30.
    insert_match("singles", 11, 5, {{ann_, 1, 40.7, 1540.7}, {bob_, 2, -40.7, 1459.3}},
                 "2024-03-10 02:30:00");
    // The seats are stored as Cy, Ann, Dee, Bob, while the pages must show "Ann & Cy Young" and
    // "Bob & Dee": the order of the names does not come from the order of insertion. At 11-11 team
    // 2 is shown as the winner, since team 1 needs the greater score.
    insert_match("doubles", 11, 11,
                 {{cy_, 1, -20.0, 1480.0},
                  {ann_, 1, -20.0, 1520.7},
                  {dee_, 2, 20.0, 1520.0},
                  {bob_, 2, 20.0, 1520.0}},
                 "2024-03-10 18:00:00");
    // Shown with the five-hour shift this would read 19:10 on 10 March, so it would slip into that
    // day if matches were picked by the shown time.
    insert_match("singles", 3, 11, {{cy_, 1, -10.0, 1490.0}, {dee_, 2, 10.0, 1510.0}},
                 "2024-03-11 00:10:00");
  }

  std::shared_ptr<testing_support::RecordingMailer> mailer_;
  // Zero until play_the_day() has run, so tests that use these ids must call it first.
  std::int64_t ann_ = 0, bob_ = 0, cy_ = 0, dee_ = 0;
};

constexpr const char* kWin = "color:#28a745;font-weight:bold;";
constexpr const char* kLose = "color:#666;";

// Builds the expected row of one match. The team texts go in as they are, so callers pass them
// already escaped, as in "Ann &amp; Cy Young".
std::string match_row(const std::string& time, const std::string& type, const char* style1,
                      const std::string& team1, const std::string& score, const char* style2,
                      const std::string& team2) {
  return "<tr><td>" + time + "</td><td><strong>" + type + "</strong></td><td style='" + style1 +
         "'>" + team1 + "</td><td style='text-align:center;'>" + score + "</td><td style='" +
         style2 + "'>" + team2 + "</td></tr>";
}

TEST_F(DailyTest, DailyPageShowsTheDaysMatchesChangesChartsAndSendButton) {
  play_the_day();
  auto body = page("2024-03-10");
  EXPECT_TRUE(has(body, "<title>Daily Summary - Rallyboard</title>"));
  EXPECT_TRUE(has(body, "<script src=\"https://cdn.jsdelivr.net/npm/chart.js\"></script>"));
  EXPECT_TRUE(has(body, "<h1>🏓 Daily Summary</h1>"));
  EXPECT_TRUE(has(body, "<a href=\"/daily\" class=\"btn\">📧 Daily Summary</a>"));
  // A labelled picker in a form that asks for the day as the old address did
  // (/daily?date=...), and only a whole date: no navigation on each change.
  EXPECT_TRUE(has(body,
                  "<form method=\"GET\" action=\"/daily\" style=\"margin: 0;\"><label "
                  "for=\"datePicker\" class=\"visually-hidden\">Date of the summary</label><input "
                  "type=\"date\" id=\"datePicker\" name=\"date\" value=\"2024-03-10\" required "
                  "min=\"1000-01-01\" style="));
  EXPECT_FALSE(has(body, "onchange="));
  EXPECT_TRUE(
      has(body, "<div class=\"stat-value\">2</div><div class=\"stat-label\">Matches</div>"));
  // Recipients are the day's players with an address: Ann and Dee, out of four.
  EXPECT_TRUE(
      has(body, "<div class=\"stat-value\">2</div><div class=\"stat-label\">Recipients</div>"));

  const auto singles = match_row("21:30", "SINGLES", kWin, "Ann", "11 - 5", kLose, "Bob");
  const auto doubles =
      match_row("13:00", "DOUBLES", kLose, "Ann &amp; Cy Young", "11 - 11", kWin, "Bob &amp; Dee");
  // The whole table body is compared, which also fixes the order by time and shows that no third
  // match has crept in.
  EXPECT_TRUE(has(body, "<tbody>" + singles + doubles + "</tbody>"));
  // The same rows again in the e-mail preview.
  EXPECT_TRUE(has(
      body,
      "<table style=\"width:100%;\" tabindex=\"0\" aria-label=\"Match results\"><thead "
      "class=\"visually-hidden\"><tr><th>Time</th><th>Type</th><th>Team 1</th><th>Score</th><th>"
      "Team 2</th></tr></thead>" +
          singles + doubles + "</table>"));
  // The charts in words: each player's ratings after his matches of the day.
  EXPECT_TRUE(has(body,
                  "<div class=\"visually-hidden\"><p>Singles rating after each match of the "
                  "day:</p><ul><li>Ann: 1541</li><li>Bob: 1459</li></ul></div>"));
  // Both forms of the third match's time are looked for: the stored 00:10 and the shown 19:10.
  EXPECT_FALSE(has(body, "00:10") || has(body, "19:10"));

  // Best day first: Bob +20.7-ish... Ann 40.7 - 20 = 20.7, Bob -40.7 + 20 = -20.7.
  const std::string center = "<td style='text-align:center;'>";
  // The columns after the address mark are singles, doubles and total. Changes are rounded to
  // whole points for display, so 40.7 reads +41 and the total of 20.7 reads +21; gains are green
  // and losses red.
  EXPECT_TRUE(has(body, "<tr><td>Ann</td><td>✅</td>" + center +
                            "<span style='color:#28a745;'>+41</span></td>" + center +
                            "<span style='color:#dc3545;'>-20</span></td>" + center +
                            "<span style='color:#28a745;font-weight:bold;'>+21</span></td></tr>"));
  EXPECT_TRUE(has(body, "<tr><td>Bob</td><td>❌</td>" + center +
                            "<span style='color:#dc3545;'>-41</span></td>" + center +
                            "<span style='color:#28a745;'>+20</span></td>" + center +
                            "<span style='color:#dc3545;font-weight:bold;'>-21</span></td></tr>"));
  // Cy's singles match lies on the next day, so his singles cell holds a dash, which keeps "did
  // not play" apart from a change of zero.
  EXPECT_TRUE(has(body, "<tr><td>Cy Young</td><td>❌</td>" + center + "—</td>"));
  // Together the three comparisons fix the order by total change: Ann +20.7, Dee +20, Cy -20, Bob
  // -20.7.
  EXPECT_LT(body.find("<tr><td>Dee</td>"), body.find("<tr><td>Cy Young</td>"));
  EXPECT_LT(body.find("<tr><td>Ann</td><td>✅"), body.find("<tr><td>Dee</td>"));
  EXPECT_LT(body.find("<tr><td>Cy Young</td>"), body.find("<tr><td>Bob</td><td>❌"));

  const std::string chip =
      "<span style='display:inline-block;background:#f0f5ff;padding:4px 10px;border-radius:12px;"
      "margin:3px;'>";
  EXPECT_TRUE(has(body, "<div style=\"margin-bottom: 20px;\">" + chip +
                            "Ann &lt;ann@example.com&gt;</span>" + chip +
                            "Dee &lt;dee@example.com&gt;</span></div>"));
  EXPECT_TRUE(
      has(body,
          "<form method=\"POST\" action=\"/daily/send?date=2024-03-10\" style=\"text-align: "
          "center; margin-top: 30px;\" onsubmit=\"return confirm('Send daily summary to "
          "2 player(s)?')\"><button type=\"submit\" class=\"btn btn-success\" "
          "style=\"font-size: 18px; padding: 15px 40px;\">📧 Send Daily Summary</button>"));

  // Both charts drawn unconditionally, each player's ratings after his matches.
  EXPECT_TRUE(has(body, "document.getElementById('singlesChart')"));
  // One label per match, and one value per player and label with a single decimal. Players come in
  // name order and take the palette's colours in turn. The comma before the closing bracket is
  // fine in a JavaScript array but would not be in JSON.
  EXPECT_TRUE(has(body,
                  "labels: [\"21:30\"], datasets: "
                  "[{\"label\":\"Ann\",\"data\":[1540.7],\"borderColor\":\"#003594\","
                  "\"backgroundColor\":\"#003594\",\"tension\":0.3,\"fill\":false},"
                  "{\"label\":\"Bob\",\"data\":[1459.3],\"borderColor\":\"#FFB81C\","
                  "\"backgroundColor\":\"#FFB81C\",\"tension\":0.3,\"fill\":false},]"));
  EXPECT_TRUE(has(body, "{\"label\":\"Cy Young\",\"data\":[1480.0]"));
  // The guard around the drawing code belongs to the public page; here the charts are drawn even
  // when their lists are empty.
  EXPECT_FALSE(has(body, "length > 0"));
  EXPECT_TRUE(has(body, "text: 'Singles Rating', font: { size: 14 }"));
  EXPECT_TRUE(has(body, "text: 'Doubles Rating', font: { size: 14 }"));
  EXPECT_TRUE(
      has(body, "legend: { position: 'bottom', labels: { boxWidth: 12, font: { size: 10 } } }"));

  // Top five of everyone who has played, medals on the first three.
  EXPECT_TRUE(
      has(body,
          "📊 Top Singles</h4><div>🥇1. Ann - 1541</div><div>🥈2. Cy Young - 1500</div>"
          "<div>🥉3. Dee - 1500</div><div>4. Bob - 1459</div></div>"));
  // Dee leads with the 1520 from her player row. Ann's 1520.7 after the doubles match would beat
  // it if the list were taken from the matches.
  EXPECT_TRUE(has(body, "📊 Top Doubles</h4><div>🥇1. Dee - 1520</div>"));
}

// Covers the two answers that replace the send button: a grey line when the day has no matches,
// and a red warning when it has matches but none of its players has an address. The case with a
// button is checked in the test above.
TEST_F(DailyTest, ActionAreaFollowsMatchesAndAddresses) {
  EXPECT_TRUE(
      has(page("2024-03-10"),
          "<p style='text-align:center;color:#666;margin-top:20px;'>No matches recorded for "
          "this date.</p>"));
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  // The ratings 1540 and 1460 stay with the match and do not touch the player rows, which is why
  // the leaderboard at the end still shows Ann at 1500.
  insert_match("singles", 11, 5, {{ann, 1, 40, 1540}, {bob, 2, -40, 1460}}, "2024-03-10 12:00:00");
  auto body = page("2024-03-10");
  EXPECT_TRUE(
      has(body,
          "<p style='text-align:center;color:#dc3545;margin-top:20px;'>⚠️ No players with "
          "email addresses played today.</p>"));
  // The tick marks a player with an address, so none may appear on this day.
  EXPECT_FALSE(has(body, "✅"));
  EXPECT_FALSE(has(body, "<form method=\"POST\" action=\"/daily/send"));
  EXPECT_TRUE(has(body, "<div style=\"margin-bottom: 20px;\"></div>"));
  // A date that is no date selects nothing and is shown as given, escaped.
  body = page("<b>&\"");
  EXPECT_TRUE(has(body, "value=\"&lt;b&gt;&amp;&quot;\""));
  EXPECT_TRUE(has(body, "No matches recorded for this date."));
  EXPECT_TRUE(has(body, "🥇1. Ann - 1500"));  // the top five do not depend on the date
}

TEST_F(DailyTest, SendFormEncodesTheDateAsAQueryValue) {
  auto ann = add_player("Ann");
  set_email(ann, "a@example.com");
  // A stored timestamp whose date() is this text cannot exist, so check the
  // encoding on an ordinary day and trust percent_encode for the rest.
  insert_match("singles", 11, 5, {{ann, 1, 40, 1540}}, "2024-03-10 12:00:00");
  EXPECT_TRUE(has(page("2024-03-10"), "action=\"/daily/send?date=2024-03-10\""));
  // Characters that would split or end a query value turn into a percent sign and two hex digits:
  // the space gives %20, & gives %26 and the percent sign itself %25. Hyphens stay, so an ordinary
  // date passes through unchanged.
  EXPECT_EQ(app::percent_encode("2024-03-10 &x=1#+%"), "2024-03-10%20%26x%3D1%23%2B%25");
}

TEST_F(DailyTest, SynergyGridShowsAllTimePartnersWithColoursAndTitles) {
  auto ann = add_player("Ann Marie Lee");
  auto bob = add_player("Bob");
  auto cy = add_player("Cy");
  auto dee = add_player("Dee");
  // Ann and Bob partner three times and win twice. An equal score is no win
  // for either pair here (the partnership statement counts only a greater
  // score), so Cy and Dee win none of three.
  insert_match("doubles", 11, 5, {{ann, 1, 1, 1}, {bob, 1, 1, 1}, {cy, 2, 1, 1}, {dee, 2, 1, 1}},
               "2023-01-01 10:00:00");
  // Ann and Bob sit on team 2 this time and win 5-11. A count that looked at team 1 alone would
  // miss this win and give 33% where 67% is expected.
  insert_match("doubles", 5, 11, {{ann, 2, 1, 1}, {bob, 2, 1, 1}, {cy, 1, 1, 1}, {dee, 1, 1, 1}},
               "2023-01-02 10:00:00");
  insert_match("doubles", 11, 11, {{ann, 1, 1, 1}, {bob, 1, 1, 1}, {cy, 2, 1, 1}, {dee, 2, 1, 1}},
               "2023-01-03 10:00:00");
  // Ann and Cy are opponents in a singles match here. That must not make them partners, so their
  // cells in the grid stay dashes.
  insert_match("singles", 11, 0, {{ann, 1, 1, 1}, {cy, 2, 1, 1}}, "2023-01-03 11:00:00");

  // Rows and headers for a screen reader, the headers with the whole names.
  const std::string grid =
      "<div style='display:grid;grid-template-columns:120px repeat(4, "
      "1fr);gap:2px;font-size:12px;' role='table' aria-label='Partner synergy: win rate when "
      "partnered together'><div role='row' style='display:contents'><div "
      "role='columnheader'><span class='visually-hidden'>Player</span></div>";
  // A column header shows the first word of the name and keeps the whole name in aria-label. The
  // closing part, such as "Ann</div>", is added where the pieces are joined.
  auto head = [](const std::string& name) {
    return "<div role='columnheader' style='text-align:center;font-weight:bold;padding:5px;"
           "writing-mode:vertical-rl;transform:rotate(180deg);' aria-label='" +
           name + "'>";
  };
  auto label = [](const std::string& name) {
    return "<div role='row' style='display:contents'><div role='rowheader' "
           "style='font-weight:bold;padding:5px;text-align:right;' aria-label='" +
           name + "'>";
  };
  const std::string self = "<div role='cell' style='background:#333;'></div>";
  const std::string never =
      "<div role='cell' style='background:#eee;text-align:center;padding:8px;' "
      "aria-label='never partners'>—</div>";
  // The title names the row's player first and the column's player second, so the two mirrored
  // cells of a pair have the same colour and percentage but different titles.
  auto cell = [](const char* colour, const std::string& a, const std::string& b, const char* pct) {
    return std::string("<div role='cell' style='background:") + colour +
           ";text-align:center;padding:8px;' title='" + a + " + " + b + ": " + pct + "%'>" + pct +
           "%</div>";
  };
  // The full grid in name order, four rows of four cells. Ann and Bob have 2 wins of 3, which
  // gives 67%, and Cy and Dee 0 of 3, which gives 0%; 0% is a result and therefore differs from
  // the dash of a pair that has not partnered.
  const std::string expected =
      grid + head("Ann Marie Lee") + "Ann</div>" + head("Bob") + "Bob</div>" + head("Cy") +
      "Cy</div>" + head("Dee") + "Dee</div></div>" + label("Ann Marie Lee") + "Ann</div>" + self +
      cell("rgb(170,200,170)", "Ann Marie Lee", "Bob", "67") + never + never + "</div>" +
      label("Bob") + "Bob</div>" + cell("rgb(170,200,170)", "Bob", "Ann Marie Lee", "67") + self +
      never + never + "</div>" + label("Cy") + "Cy</div>" + never + never + self +
      cell("rgb(255,0,0)", "Cy", "Dee", "0") + "</div>" + label("Dee") + "Dee</div>" + never +
      never + cell("rgb(255,0,0)", "Dee", "Cy", "0") + self + "</div></div>";
  // No match is stored for 2030, and the grid is still full: it covers all time and does not
  // follow the chosen date.
  EXPECT_TRUE(has(page("2030-01-01"), expected));
  EXPECT_TRUE(has(public_page("2030-01-01"), expected));

  // Deleting a match takes it out of the totals.
  ASSERT_TRUE(db_->execute("DELETE FROM matches WHERE timestamp = '2023-01-03 10:00:00'").ok());
  // Without the drawn match Ann and Bob have 2 wins of 2, hence 100%. The singles match has
  // another timestamp and stays.
  EXPECT_TRUE(has(page("2030-01-01"), cell("rgb(0,200,0)", "Ann Marie Lee", "Bob", "100")));
  EXPECT_TRUE(has(page("2030-01-01"), "repeat(4, 1fr)"));
  // A deleted player leaves the grid.
  ASSERT_TRUE(db_->execute("DELETE FROM players WHERE id = ?", dee).ok());
  // Two columns go, not one: Cy's sole partner was Dee, so without her he has no partnership left
  // and drops out as well.
  EXPECT_TRUE(has(page("2030-01-01"), "repeat(2, 1fr)"));
}

TEST_F(DailyTest, SynergyColourRuleAndPercentages) {
  struct Case {
    double rate;
    const char* colour;
    const char* percent;
  } cases[] = {
      {0.0, "rgb(255,0,0)", "0"},      {0.25, "rgb(255,100,127)", "25"},
      {0.5, "rgb(255,200,255)", "50"}, {0.75, "rgb(127,200,127)", "75"},
      {1.0, "rgb(0,200,0)", "100"},    {2.0 / 3.0, "rgb(170,200,170)", "67"},
      {0.125, "rgb(255,50,63)", "12"}, {0.625, "rgb(191,200,191)", "62"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(app::synergy_colour(c.rate), c.colour);
    EXPECT_EQ(app::synergy_percent(c.rate), c.percent);
    std::string cell;
    // The function appends to its argument, so the string starts empty for each case. The kTable
    // form is a plain td without title or role, as used in the mail.
    app::append_synergy_cell(cell, c.rate, app::SynergyCell::kTable);
    EXPECT_EQ(cell, std::string("<td style='background:") + c.colour +
                        ";text-align:center;padding:8px;'>" + c.percent + "%</td>");
  }
}

// Leading white space is skipped, and a name made of nothing else comes back unchanged instead of
// empty. The literal with \xA0 is cut in two because a hex escape takes in every hex digit after
// it, so the B of "Bo" would become part of the number.
TEST_F(DailyTest, FirstWordsSplitOnUnicodeWhiteSpace) {
  struct Case {
    const char* name;
    const char* word;
  } cases[] = {
      {"Ann Marie", "Ann"},
      {"  Zoë\tSmith", "Zoë"},
      {"Jo\u00A0Ann", "Jo"},
      {"Li\u3000Na", "Li"},
      {"Solo", "Solo"},
      {"   ", "   "},
      {"", ""},
      {"Ex\u2028Line", "Ex"},
      {"\u2003Em", "Em"},
      {"Al\xC0\xA0"
       "Bo",
       "Al\xC0\xA0"
       "Bo"},  // an overlong space is no space
  };
  for (const auto& c : cases) EXPECT_EQ(app::first_word(c.name), c.word) << c.name;
}

// Nine players in three matches: A and B play the first, A and C the second, and all nine the
// third. A player who sits a match out must still get a value for it, or his later values would
// slide under the wrong time labels.
TEST_F(DailyTest, ChartsCarryRatingsForwardAndCycleThePalette) {
  std::vector<std::int64_t> p;
  for (const char* n : {"A", "B", "C", "D", "E", "F", "G", "H", "I"}) p.push_back(add_player(n));
  insert_match("singles", 11, 5, {{p[0], 1, 5, 1505}, {p[1], 2, -5, 1495}}, "2024-05-01 12:00:00");
  insert_match("singles", 11, 5, {{p[0], 1, 5, 1510}, {p[2], 2, -5, 1495}}, "2024-05-01 12:10:00");
  std::vector<testing_support::TempDbTest::Seat> seats;
  for (int i = 0; i < 9; ++i) seats.push_back({p[i], i < 5 ? 1 : 2, 1, 1600.0 + i});
  insert_match("singles", 11, 5, seats, "2024-05-01 12:20:00");

  auto body = page("2024-05-01");
  EXPECT_TRUE(has(body, "labels: [\"07:00\",\"07:10\",\"07:20\"]"));
  EXPECT_TRUE(has(body, "{\"label\":\"A\",\"data\":[1505.0,1510.0,1600.0]"));
  // B is absent from the second match, so his 1495 is repeated there before the 1601 of the third.
  EXPECT_TRUE(has(body, "{\"label\":\"B\",\"data\":[1495.0,1495.0,1601.0]"));
  // D enters in the third match; the two places before it are filled with 1500.
  EXPECT_TRUE(has(body, "{\"label\":\"D\",\"data\":[1500.0,1500.0,1603.0]"));
  EXPECT_TRUE(
      has(body, "{\"label\":\"I\",\"data\":[1500.0,1500.0,1608.0],\"borderColor\":\"#003594\""));
  // H, the eighth, still has a colour that differs from the first one, while I, the ninth, is back
  // at #003594.
  EXPECT_TRUE(
      has(body, "{\"label\":\"H\",\"data\":[1500.0,1500.0,1607.0],\"borderColor\":\"#e83e8c\""));
  EXPECT_TRUE(has(body, "labels: [], datasets: []"));  // no doubles: drawn empty
}

// The table covers month and year ends, leap years (2000 is one, 1900 is not) and both ends of the
// range, where the neighbour is the day itself: nothing precedes 0000-01-01 or follows 9999-12-31.
// The refused texts show that parsing wants exactly four, two and two digits with hyphens, with no
// blanks or sign around them.
TEST_F(DailyTest, DateEdgeCases) {
  struct Case {
    const char* text;
    const char* previous;  // nullptr: not a date
    const char* next;
  } cases[] = {
      {"2024-03-01", "2024-02-29", "2024-03-02"},
      {"2023-03-01", "2023-02-28", "2023-03-02"},
      {"2024-02-28", "2024-02-27", "2024-02-29"},
      {"2024-02-29", "2024-02-28", "2024-03-01"},
      {"2024-12-31", "2024-12-30", "2025-01-01"},
      {"2025-01-01", "2024-12-31", "2025-01-02"},
      {"2024-04-30", "2024-04-29", "2024-05-01"},
      {"2000-02-29", "2000-02-28", "2000-03-01"},
      {"0000-01-01", "0000-01-01", "0000-01-02"},
      {"9999-12-31", "9999-12-30", "9999-12-31"},
      {"2023-02-29", nullptr, nullptr},
      {"1900-02-29", nullptr, nullptr},
      {"2024-13-01", nullptr, nullptr},
      {"2024-00-10", nullptr, nullptr},
      {"2024-04-31", nullptr, nullptr},
      {"2024-1-01", nullptr, nullptr},
      {"2024-01-01 ", nullptr, nullptr},
      {" 2024-01-01", nullptr, nullptr},
      {"+202-01-01", nullptr, nullptr},
      {"20240101", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"abcd-ef-gh", nullptr, nullptr},
      {"2024/01/01", nullptr, nullptr},
      {"99999-01-01", nullptr, nullptr},
  };
  const auto around_today = app::neighbours(app::today_local());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = app::parse_ymd(c.text);
    EXPECT_EQ(parsed.has_value(), c.previous != nullptr);
    if (parsed) {
      // Formatting a parsed date must give back the same text, leading zeros included.
      EXPECT_EQ(app::format_ymd(*parsed), c.text);
      auto n = app::neighbours(*parsed);
      EXPECT_EQ(n.previous, c.previous);
      EXPECT_EQ(n.next, c.next);
    }
    // The public page never fails and steps from today for a text that is no date.
    auto body = public_page(c.text);
    // For a refused text the links step from today, so the visitor can still get to a real day.
    const std::string previous = c.previous ? c.previous : around_today.previous;
    const std::string next = c.next ? c.next : around_today.next;
    EXPECT_TRUE(has(body, "<a href=\"/daily/public?date=" + previous + "\">&larr; Prev</a>"));
    EXPECT_TRUE(has(body, "<a href=\"/daily/public?date=" + next + "\">Next &rarr;</a>"));
  }
}

TEST_F(DailyTest, WithoutADateTheReportIsTodaysLocalDate) {
  const auto today = app::format_ymd(app::today_local());
  const auto around = app::neighbours(app::today_local());
  auto body = public_page(std::nullopt);
  EXPECT_TRUE(has(body, "<title>Pickleball Daily Summary - " + today + "</title>"));
  EXPECT_TRUE(has(body, "<span>" + today + "</span>"));
  EXPECT_TRUE(has(body, "date=" + around.previous + "\">&larr; Prev"));
  EXPECT_TRUE(has(body, "date=" + around.next + "\">Next &rarr;"));
  // The shared helper cannot leave the date out, so the organiser's handler is called directly
  // with an empty query.
  auto res = app::daily_summary_handler({}, state_, DailyQuery{});
  EXPECT_TRUE(has(res.body, "value=\"" + today + "\""));
  // An empty date is a date text of its own, not today.
  EXPECT_TRUE(has(public_page(""), "<span></span>"));
}

TEST_F(DailyTest, PublicPageShowsTheDayWithoutOrganiserParts) {
  play_the_day();
  auto body = public_page("2024-03-10");
  EXPECT_TRUE(body.starts_with(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n    <meta charset=\"UTF-8\">"));
  EXPECT_TRUE(has(body, "<title>Pickleball Daily Summary - 2024-03-10</title>"));
  EXPECT_TRUE(has(body, "<script src=\"https://cdn.jsdelivr.net/npm/chart.js\"></script>"));
  EXPECT_TRUE(
      has(body, "@media (max-width: 600px) { .leaderboards { grid-template-columns: 1fr; } }"));
  EXPECT_TRUE(has(body,
                  "<a href=\"/daily/public?date=2024-03-09\">&larr; Prev</a>\n"
                  "            <span>2024-03-10</span>\n"
                  "            <a href=\"/daily/public?date=2024-03-11\">Next &rarr;</a>"));
  EXPECT_FALSE(has(body, "No matches recorded"));
  // The public page counts the four people who played, where the organiser's page counts
  // recipients.
  EXPECT_TRUE(
      has(body, "<div class=\"stat-value\">4</div><div class=\"stat-label\">Players</div>"));
  EXPECT_TRUE(has(body, match_row("21:30", "SINGLES", kWin, "Ann", "11 - 5", kLose, "Bob")));
  const std::string center = "<td style='text-align:center;'>";
  // The first change follows the name directly: the column that tells who has an address is
  // missing here.
  EXPECT_TRUE(has(body, "<tr><td>Ann</td>" + center + "<span style='color:#28a745;'>+41</span>"));
  // Addresses, address marks, the navigation and the send form must not reach a page meant for
  // everyone.
  for (const char* absent : {"ann@example.com", "✅", "❌", "class=\"nav\"", "/daily/send",
                             "Recipients", "Email Preview"}) {
    EXPECT_FALSE(has(body, absent)) << absent;
  }
  // The list of labels is written straight into the condition, so the browser decides whether to
  // draw. On a day without matches it reads [].length > 0, which is false.
  EXPECT_TRUE(has(
      body,
      "if ([\"21:30\"].length > 0) { \n        new Chart(document.getElementById('singlesChart')"));
  EXPECT_TRUE(has(body, "<h3>🎾 Singles</h3><div>🥇1. Ann - 1541</div>"));
  EXPECT_TRUE(has(body, "<h3>👥 Doubles</h3><div>🥇1. Dee - 1520</div>"));
  EXPECT_TRUE(has(body,
                  "<div class=\"footer\">Rallyboard Tracker · Glicko-2 Rating System · Hail to "
                  "Brexley! 🐆</div>"));
}

TEST_F(DailyTest, PublicPageWithoutMatchesDrawsNoChart) {
  // The player row says 1600 and the match below 1540; the leaderboard must show the 1600.
  auto ann = add_player("Ann", 1600);
  insert_match("singles", 11, 5, {{ann, 1, 40, 1540}}, "2024-03-10 12:00:00");
  auto body = public_page("2024-03-12");
  EXPECT_TRUE(has(body,
                  "</div>\n        <p style='text-align:center;color:#666;margin:40px 0;'>No "
                  "matches recorded for this date.</p>"));
  EXPECT_TRUE(
      has(body, "<div class=\"stat-value\">0</div><div class=\"stat-label\">Matches</div>"));
  EXPECT_TRUE(has(body, "if ([].length > 0)"));
  EXPECT_TRUE(has(body, "<tbody></tbody>"));
  EXPECT_TRUE(has(body, "🥇1. Ann - 1600"));
}

// Tables are dropped one after another, and the page must keep answering 200 with the parts that
// can still be read. The order matters, since each step builds on what the one before has left.
TEST_F(DailyTest, FailedQueriesEmptyTheirPartsOnly) {
  play_the_day();
  ASSERT_TRUE(db_->execute_script("DROP TABLE partner_totals").ok());
  auto body = page("2024-03-10");
  EXPECT_TRUE(has(body, "repeat(0, 1fr)"));
  EXPECT_TRUE(has(body, "<strong>SINGLES</strong>"));
  // With foreign keys on, SQLite deletes the rows of a table before dropping it, which could
  // remove or be stopped by rows that refer to them. Switching them off leaves the matches in
  // place for the next checks.
  ASSERT_TRUE(db_->execute_script("PRAGMA foreign_keys = OFF; DROP TABLE players").ok());
  body = page("2024-03-10");
  // The matches still show, without names; everything joined to players is empty.
  EXPECT_TRUE(has(body, match_row("21:30", "SINGLES", kWin, "", "11 - 5", kLose, "")));
  EXPECT_TRUE(has(body, "⚠️ No players with email addresses played today."));
  ASSERT_TRUE(db_->execute_script("DROP TABLE matches").ok());
  body = public_page("2024-03-10");
  EXPECT_TRUE(has(body, "No matches recorded for this date."));
  EXPECT_TRUE(has(page("2024-03-10"), "No matches recorded for this date."));
}

// Names that try to end the markup, the script or the chart address.
TEST_F(DailyTest, HostileNamesStayTextInPagesScriptsAndChartAddresses) {
  // Each name aims at a different context: this one at script and markup, the next at quoted
  // strings and attributes, the third at JavaScript's line separator, and the fourth at the query
  // part of an address.
  const std::string evil = "</script><script>alert(1)</script>";
  const std::string quote = "Q\"uo'te \\ & Co";
  const std::string line = "Li\u2028ne";
  auto a = add_player(evil);
  auto b = add_player(quote);
  auto c = add_player(line);
  auto d = add_player("Tom&Jerry+#% Sr");
  set_email(a, "a@example.com");
  insert_match("doubles", 11, 5,
               {{a, 1, 5, 1505}, {b, 1, 5, 1505}, {c, 2, -5, 1495}, {d, 2, -5, 1495}},
               "2024-03-10 12:00:00");
  insert_match("singles", 11, 5, {{a, 1, 5, 1510}, {d, 2, -5, 1490}}, "2024-03-10 13:00:00");

  // Only our own script elements close: the library's, the charts' and, on
  // the organiser's page, the date picker's.
  for (const auto& [body, scripts] :
       {std::pair{page("2024-03-10"), 3u}, std::pair{public_page("2024-03-10"), 2u}}) {
    EXPECT_EQ(count_of(body, "</script>"), scripts);
    EXPECT_TRUE(has(body, "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_TRUE(has(body, "\"label\":\"\\u003c/script>\\u003cscript>alert(1)\\u003c/script>\""));
    EXPECT_TRUE(has(body, "\"label\":\"Q\\\"uo'te \\\\ & Co\""));
    EXPECT_TRUE(has(body, "\"label\":\"Li\\u2028ne\""));
    // The single quote has to be escaped too, because the grid's attributes, such as title, are
    // enclosed in single quotes.
    EXPECT_TRUE(has(body, "Q&quot;uo&#39;te \\ &amp; Co"));
    EXPECT_TRUE(has(body, "title='Q&quot;uo&#39;te \\ &amp; Co + &lt;/script&gt;"));
  }

  fresh_mailer();
  ASSERT_EQ(app::send_daily_summary({}, state_, DailyQuery{"2024-03-10"}).status, 303);
  ASSERT_EQ(mailer_->batches().size(), 1u);
  const auto html = mailer_->batches()[0].html;
  // The mail carries its charts as images, so it needs no script at all.
  EXPECT_FALSE(has(html, "<script"));
  auto src = html.find("<img src=\"https://quickchart.io/chart?c=");
  ASSERT_NE(src, std::string::npos);
  // The opening text <img src=" is 10 characters long, so the address starts at src + 10 and runs
  // up to the next double quote.
  auto end = html.find('"', src + 10);
  auto address = html.substr(src + 10, end - src - 10);
  // In the attribute the one separator before w is &amp;; no raw quote, space or
  // & of a name survives.
  EXPECT_TRUE(address.ends_with("&amp;w=500&amp;h=250&amp;bkg=white"));
  // Cuts off the fixed size parameters, leaving the part that holds the names.
  auto description = address.substr(0, address.find("&amp;w=500"));
  for (char bad : {' ', '"', '#', '+', '<', '\n'})
    EXPECT_EQ(description.find(bad), std::string::npos) << bad;
  // An ampersand in a name has become %26, so no &amp; may come before the one in front of w=.
  EXPECT_EQ(description.find("&amp;"), std::string::npos);
  EXPECT_TRUE(has(description, "%22label%22:%22Tom%26Jerry%2B%23%25%22"));
  // The name as JSON content (then HTML-escaped for the attribute).
  EXPECT_TRUE(
      has(description,
          "%22label%22:%22\\u003c/script&gt;\\u003cscript&gt;alert(1)\\u003c/script&gt;%22"));
}

// The grid is written into the finished page where its stand-in stands: a
// name holding the stand-in's text stays a name, and the grid is placed
// once, where it belongs.
TEST_F(DailyTest, ANameLikeTheGridsStandInStaysAName) {
  const std::string mark(app::kSynergyGridMark);
  auto a = add_player(mark);
  auto b = add_player("Bo " + mark);
  auto c = add_player("Cy");
  auto d = add_player("Dee");
  insert_match("doubles", 11, 5,
               {{a, 1, 5, 1505}, {b, 1, 5, 1505}, {c, 2, -5, 1495}, {d, 2, -5, 1495}},
               "2024-03-10 12:00:00");
  const auto escaped = app::escape_html(mark);
  for (const auto& body : {page("2024-03-10"), public_page("2024-03-10")}) {
    EXPECT_FALSE(has(body, mark));
    EXPECT_EQ(count_of(body, "aria-label='Partner synergy"), 1u);
    EXPECT_TRUE(has(body, "<td style='color:#28a745;font-weight:bold;'>" + escaped + " &amp; Bo " +
                              escaped + "</td>"));
    EXPECT_TRUE(has(body, "title='" + escaped + " + Bo " + escaped + ": 100%'>100%</div>"));
    // The heading has a capital S and the label a small one, so the first search cannot land on
    // the label.
    EXPECT_LT(body.find("Partner Synergy"), body.find("aria-label='Partner synergy"));
  }
}

// A name may be empty (stored by another program): the " & " between
// partners still stands, as in the history.
TEST_F(DailyTest, PartnersAreJoinedBySeatEvenWithAnEmptyName) {
  auto blank = add_player("");
  auto bob = add_player("Bob");
  auto cy = add_player("Cy");
  auto dee = add_player("Dee");
  set_email(bob, "bob@example.com");
  insert_match("doubles", 11, 5,
               {{blank, 1, 5, 1505}, {bob, 1, 5, 1505}, {cy, 2, -5, 1495}, {dee, 2, -5, 1495}},
               "2024-03-10 12:00:00");
  // The empty name leaves nothing before the ampersand. Joining by "is there text yet" would drop
  // the " & " and show Bob as if he had played alone.
  const std::string winners = std::string("<td style='") + kWin + "'> &amp; Bob</td>";
  EXPECT_TRUE(has(page("2024-03-10"), winners));
  EXPECT_TRUE(has(public_page("2024-03-10"), winners));
  testing::internal::CaptureStdout();
  ASSERT_EQ(app::send_daily_summary({}, state_, DailyQuery{"2024-03-10"}).status, 303);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(mailer_->batches().size(), 1u);
  EXPECT_TRUE(has(mailer_->batches()[0].html, "<td> &amp; Bob def. Cy &amp; Dee</td>"));
}

TEST(DailySynergy, PairsWithAnUnknownPlayerAreLeftOutAsAJoinWould) {
  // Ids close together and far apart (players are found by a table of ids
  // or by a search), with unknown ids above and below them.
  struct Ids {
    std::int64_t zed, amy, bo, unknown_above, unknown_below;
  };
  // The first set lies close together, with 9 above and 0 below. In the second the unknown ids sit
  // right next to the known range, at 4'000'000'001 and 9, where an error of one at either end
  // would show; its ids also exceed a signed 32-bit number.
  for (const Ids& id : {Ids{1, 2, 3, 9, 0}, Ids{10, 4'000'000'000, 70'000, 4'000'000'001, 9}}) {
    store::PartnerSynergy partners{
        {{id.zed, id.amy, 3, 2},
         {id.amy, id.unknown_above, 1, 1},
         {id.zed, id.bo, 2, 0},
         {id.unknown_below, id.bo, 4, 4}},
        {{id.zed, "Zed"}, {id.bo, "Bo"}, {id.amy, "Amy"}},
    };
    // The players are put in ascending order of id first, as a search by id needs; the first set
    // is listed as 1, 3, 2.
    std::ranges::sort(partners.players, {}, &store::PlayerName::id);
    auto s = app::synergy_from(partners);
    // The indexes passed to rate() follow this name order: 0 is Amy, 1 is Bo and 2 is Zed. Zed and
    // Amy won 2 of 3, whichever is asked for first. Bo and Zed won 0 of 2, which is a rate of
    // zero, while Amy and Bo never partnered and have no rate.
    EXPECT_EQ(s.names, (std::vector<std::string>{"Amy", "Bo", "Zed"})) << id.amy;
    EXPECT_EQ(s.rate(0, 2), 2.0 / 3.0) << id.amy;
    EXPECT_EQ(s.rate(2, 0), 2.0 / 3.0) << id.amy;
    EXPECT_EQ(s.rate(1, 2), 0.0) << id.amy;
    EXPECT_FALSE(s.rate(0, 1).has_value()) << id.amy;
    EXPECT_FALSE(s.rate(0, 0).has_value()) << id.amy;
  }
}

TEST(DailyEmailChart, AddressOfTwoSinglesMatches) {
  // A played both, B only the second; names sort by bytes, values whole.
  std::vector<store::JourneyRow> rows = {
      {7, "07:05", "Ann Lee", 1520.4},
      {9, "07:40", "Ann Lee", 1510.6},
      {9, "07:40", "Bob", 1489.5},
  };
  // Rows with the same match id share one label. Bob has no row for the first match, so his line
  // starts at 1500, and his 1489.5 is written as 1490. Quotes and spaces are encoded, while
  // braces, colons and commas stay readable.
  EXPECT_EQ(
      app::build_email_chart(rows, app::kEmailPalette, "Singles Rating", "https://charts.test"),
      "https://charts.test/chart?c={%22type%22:%22line%22,%22data%22:{%22labels%22:[%2207:05%22,"
      "%2207:40%22],%22datasets%22:[{%22label%22:%22Ann%22,%22data%22:[1520,1511],"
      "%22borderColor%22:%22rgb(0,53,148)%22,%22fill%22:false,%22tension%22:0.3},"
      "{%22label%22:%22Bob%22,%22data%22:[1500,1490],%22borderColor%22:%22rgb(255,184,28)%22,"
      "%22fill%22:false,%22tension%22:0.3}]},%22options%22:{%22plugins%22:{%22title%22:{"
      "%22display%22:true,%22text%22:%22Singles%20Rating%22},%22legend%22:{%22position%22:"
      "%22bottom%22}},%22scales%22:{%22y%22:{%22title%22:{%22display%22:true,%22text%22:"
      "%22Rating%22}}}}}&w=500&h=250&bkg=white");
  // No rows give no address, which lets the mail leave the image out.
  EXPECT_EQ(app::build_email_chart({}, app::kEmailPalette, "Singles Rating", "https://x"), "");
  // Six players in one match: F, the sixth, gets the first colour again.
  std::vector<store::JourneyRow> six;
  for (const char* n : {"A", "B", "C", "D", "E", "F"}) six.push_back({1, "10:00", n, 1500});
  auto six_players = app::build_email_chart(six, app::kEmailPalette, "T", "s");
  EXPECT_TRUE(has(six_players,
                  "%22label%22:%22F%22,%22data%22:[1500],%22borderColor%22:%22rgb(0,53,148)%22"));
  // Control bytes are encoded, and bytes beyond ASCII pass through. The letters h and i after the
  // hex escapes are no hex digits, so each escape ends where it should.
  EXPECT_EQ(app::encode_chart_description("a b\"c#d%e&f+g\x01h\x7fi{}[]:,é"),
            "a%20b%22c%23d%25e%26f%2Bg%01h%7Fi{}[]:,é");
}

TEST_F(DailyTest, SendMailsTheDaysPlayersAndLandsOnToday) {
  play_the_day();
  // Sending prints a line to standard output. The capture has to be ended by GetCapturedStdout
  // before another can start.
  testing::internal::CaptureStdout();
  auto res = app::send_daily_summary({}, state_, DailyQuery{"2024-03-10"});
  auto out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(res.status, 303);
  // The Location as before; the one-shot notice rides in a cookie after it.
  ASSERT_EQ(res.headers.size(), 2u);
  EXPECT_EQ(res.headers[0], (std::pair<std::string, std::string>{"Location", "/daily"}));
  EXPECT_EQ(out, "📧 Sent daily summary (2024-03-10) to 2/2 players\n");
  auto notice = testing_support::carried_notice(res);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->headline, "Sent to 2 of 2 recipients.");
  EXPECT_FALSE(notice->failed);
  EXPECT_TRUE(notice->lines.empty());
  // A single batch goes out for both recipients, so they get the same subject and the same HTML.
  ASSERT_EQ(mailer_->batches().size(), 1u);
  const auto batch = mailer_->batches()[0];
  EXPECT_EQ(batch.subject, "🏓 Pickleball Daily Summary - 2024-03-10");
  std::vector<std::string> to;
  for (const auto& r : batch.recipients) to.push_back(r.name + " <" + r.email + ">");
  // Sorted first, so the check does not depend on the order in which recipients are read.
  std::sort(to.begin(), to.end());
  EXPECT_EQ(to, (std::vector<std::string>{"Ann <ann@example.com>", "Dee <dee@example.com>"}));

  const auto& html = batch.html;
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n<html>\n<head><meta charset=\"UTF-8\"></head>"));
  EXPECT_TRUE(has(html, "<p style=\"text-align: center; color: #666;\">2024-03-10</p>"));
  EXPECT_TRUE(has(
      html,
      "<tr><td>21:30</td><td><strong>SINGLES</strong></td><td>Ann def. Bob</td><td>11-5</td></tr>"
      "<tr><td>13:00</td><td><strong>DOUBLES</strong></td><td>Bob &amp; Dee def. Ann &amp; Cy "
      "Young</td><td>11-11</td></tr>"));
  EXPECT_TRUE(has(html, "<img src=\"https://quickchart.io/chart?c={%22type%22:%22line%22"));
  EXPECT_TRUE(has(
      html,
      "alt=\"Singles Rating Chart\" style=\"width:100%;max-width:500px;margin-bottom:15px;\">"));
  EXPECT_TRUE(has(html, "alt=\"Doubles Rating Chart\" style=\"width:100%;max-width:500px;\">"));
  EXPECT_TRUE(has(html, "%22label%22:%22Cy%22"));  // first words in the e-mail charts
  EXPECT_TRUE(has(html,
                  "<tr><td>Ann</td><td style='text-align:center;'><span "
                  "style='color:#28a745;'>+41</span></td>"));
  EXPECT_TRUE(has(html, "<tr><td>🥇 1. Ann</td><td style='text-align:right;'>1541</td></tr>"));
  // From fourth place on there is no medal, but the space that would follow it remains.
  EXPECT_TRUE(has(html, "<tr><td> 4. Bob</td><td style='text-align:right;'>1459</td></tr>"));
  EXPECT_TRUE(has(html,
                  "<table style='width:100%;border-collapse:collapse;font-size:12px;'><tr><td></td>"
                  "<td style='text-align:center;padding:5px;font-weight:bold;'>Ann</td>"));
  // Ann's row against Ann, Bob and Cy: herself, never partners, and 0 wins of 1 with Cy.
  EXPECT_TRUE(
      has(html,
          "<tr><td style='font-weight:bold;padding:5px;'>Ann</td><td style='background:#333;'></td>"
          "<td style='background:#eee;text-align:center;padding:8px;'>—</td>"
          "<td style='background:rgb(255,0,0);text-align:center;padding:8px;'>0%</td>"));
  EXPECT_TRUE(has(html, "Rallyboard Tracker · Hail to Brexley! 🐆</p>"));
  EXPECT_FALSE(has(html, "ann@example.com"));

  // Singles only on a day: the doubles image is left out.
  fresh_mailer();
  // One seat is enough for a day with a singles chart, and Ann still has her address from
  // play_the_day().
  insert_match("singles", 11, 2, {{ann_, 1, 5, 1545}}, "2024-03-20 12:00:00");
  testing::internal::CaptureStdout();
  ASSERT_EQ(app::send_daily_summary({}, state_, DailyQuery{"2024-03-20"}).status, 303);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has(mailer_->batches().at(0).html, "Singles Rating Chart"));
  EXPECT_FALSE(has(mailer_->batches().at(0).html, "Doubles Rating Chart"));
}

TEST_F(DailyTest, SendFailuresAnswerWithoutMailing) {
  play_the_day();
  struct Case {
    const char* date;
    int status;
    const char* body;
  } cases[] = {
      {"2024-03-12", 400, "No recipients with email addresses"},
      {"", 400, "No recipients with email addresses"},
      {"not a date", 400, "No recipients with email addresses"},
      {"2024-03-11", 400, "No recipients with email addresses"},  // Cy has no address; Dee does
  };
  // Clears Dee's address after play_the_day() has set it, so nobody on 11 March can be mailed. An
  // empty stored address therefore counts as none.
  set_email(dee_, "");
  for (const auto& c : cases) {
    auto res = app::send_daily_summary({}, state_, DailyQuery{c.date});
    EXPECT_EQ(res.status, c.status) << c.date;
    EXPECT_EQ(res.body, c.body) << c.date;
    EXPECT_EQ(res.content_type, "text/plain; charset=utf-8");
  }
  EXPECT_TRUE(mailer_->batches().empty());

  // Missing mail settings: the mailer's short text, as a 500.
  mailer_->fail_with("SMTP_RELAY_HOST is not set");
  auto res = app::send_daily_summary({}, state_, DailyQuery{"2024-03-10"});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "SMTP_RELAY_HOST is not set");

  // A refused recipient still ends in the redirect, counted out of the line.
  fresh_mailer();
  // Ann is the one recipient left, since Dee's address is gone, hence 0/1 in the line below.
  mailer_->refuse_all();
  testing::internal::CaptureStdout();
  EXPECT_EQ(app::send_daily_summary({}, state_, DailyQuery{"2024-03-10"}).status, 303);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "📧 Sent daily summary (2024-03-10) to 0/1 players\n");

  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants").ok());
  fresh_mailer();
  res = app::send_daily_summary({}, state_, DailyQuery{"2024-03-10"});
  // A page would show an empty part here, but sending stops with the database's own message,
  // before anything is mailed.
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "no such table: match_participants");
  EXPECT_TRUE(mailer_->batches().empty());
}

TEST_F(DailyTest, SendHoldsNoConnectionWhileMailing) {
  play_the_day();
  // Starts false and is set inside the callback, so the test also fails if the mailer is never
  // reached.
  bool all_free = false;
  mailer_->during_send = [&] {
    // No lease and no open read outlive the reading of the day.
    testing_support::take_whole_pool(*state_.pool);
    // The helper reports a connection it cannot get as a fatal failure of the running test, and
    // this call reads that state.
    all_free = !testing::Test::HasFatalFailure();
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ(app::send_daily_summary({}, state_, DailyQuery{"2024-03-10"}).status, 303);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_TRUE(all_free);
}

TEST_F(DailyTest, WhenTheMailLaneIsBusyNobodyIsMailed) {
  play_the_day();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Calls the variant for a busy mail lane directly, so no lane has to be filled. It reads the day
  // as the normal one does and then counts every recipient as failed.
  auto res = app::send_daily_summary_when_busy({}, state_, DailyQuery{"2024-03-10"});
  auto err = testing::internal::GetCapturedStderr();
  auto out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(res.status, 303);
  // The Location as before; the one-shot notice rides in a cookie after it.
  ASSERT_EQ(res.headers.size(), 2u);
  EXPECT_EQ(res.headers[0], (std::pair<std::string, std::string>{"Location", "/daily"}));
  EXPECT_EQ(out, "📧 Sent daily summary (2024-03-10) to 0/2 players\n");
  auto notice = testing_support::carried_notice(res);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->headline, "Sent to 0 of 2 recipients.");
  EXPECT_TRUE(notice->failed);
  ASSERT_EQ(notice->lines.size(), 2u);
  EXPECT_EQ(notice->lines[0], "Failed to send to ann@example.com: " +
                                  std::string("the mail lane is busy, try again shortly"));
  const std::string busy = ": the mail lane is busy, try again shortly\n";
  const std::string ann = "Failed to send to ann@example.com" + busy;
  const std::string dee = "Failed to send to dee@example.com" + busy;
  // Either order of the two lines is accepted on standard error.
  EXPECT_TRUE(err == ann + dee || err == dee + ann) << err;
  EXPECT_TRUE(mailer_->batches().empty());

  // Being busy does not hide the other answers: a day without recipients still gives 400, and a
  // failed read below still gives 500.
  res = app::send_daily_summary_when_busy({}, state_, DailyQuery{"2024-03-12"});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "No recipients with email addresses");
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants").ok());
  res = app::send_daily_summary_when_busy({}, state_, DailyQuery{"2024-03-10"});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "no such table: match_participants");
}

}  // namespace
