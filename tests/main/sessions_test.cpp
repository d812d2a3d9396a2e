/*
 * Checks the HTML that the session list handler builds from a temporary database. Each test
 * inserts rows straight with SQL, calls the handler with the shared state, then searches the page
 * for the exact row text it expects. Order on the page is checked by comparing the offsets at
 * which rows are found. The last test drops tables step by step, so its stages have to run in the
 * order written.
 */
#include "main/pages/sessions.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_db.h"

namespace {

using testing_support::has;
using testing_support::normalize_markup;

class SessionsTest : public testing_support::TempDbTest {
 protected:
  // A null end or notes is stored as SQL NULL, which the page shows as "In Progress" or "-". If
  // the insert fails, the test is marked failed and the caller gets -1, so the test goes on.
  std::int64_t add_session(const std::string& start, const char* end, int sent, const char* notes) {
    auto id = db_->fetch_one<std::int64_t>(
        "INSERT INTO sessions (start_time, end_time, summary_sent, notes) VALUES (?, ?, ?, ?) "
        "RETURNING id",
        start, end ? std::optional<std::string>(end) : std::nullopt, sent,
        notes ? std::optional<std::string>(notes) : std::nullopt);
    EXPECT_TRUE(id.ok()) << id.error().message;
    return id.ok() ? *id : -1;
  }

  // Has to return void, because ASSERT_TRUE leaves the function with a bare return. A failure here
  // ends only this helper, not the calling test.
  void add_match(std::int64_t session) {
    ASSERT_TRUE(
        db_->execute("INSERT INTO matches (session_id, match_type, team1_score, team2_score) "
                     "VALUES (?, 'doubles', 11, 7)",
                     session)
            .ok());
  }

  // Builds the expected markup of one table row. The texts go in as they are, so callers pass
  // notes already escaped and the badge as ready HTML.
  static std::string row(std::int64_t id, const std::string& started, const std::string& ended,
                         const std::string& matches, const std::string& notes,
                         const std::string& email) {
    const std::string td = " <td>";
    return "<tr>" + td + "#" + std::to_string(id) + "</td>" + td + started + "</td>" + td + ended +
           "</td>" + td + matches + "</td>" + td + notes + "</td>" + td + email + "</td>" + td +
           "<a href=\"/sessions/" + std::to_string(id) +
           "/preview\" class=\"btn btn-sm\" aria-label=\"Preview session " + std::to_string(id) +
           "\">📧 Preview</a></td> </tr>";
  }
};

constexpr const char* kSent = "<span class='badge badge-win'>Sent</span>";
constexpr const char* kPending =
    "<span class='badge' style='background:#ffc107;color:#000;'>Pending</span>";

TEST_F(SessionsTest, RowsShowTimesNotesCountsAndBadges) {
  auto open = add_session("2024-05-01 18:30:12", nullptr, 0, nullptr);
  auto done = add_session("2024-05-02 09:00:00", "2024-05-02 11:15:40", 1, "<Ladder & co>");
  // A start with no time part is shown whole. Compared as text, "2024-05" is less than "2024-05-01
  // 18:30:12", so this row comes last.
  auto short_start = add_session("2024-05", nullptr, 7, "Web UI Session");
  add_match(open);
  add_match(open);
  add_match(done);

  auto res = app::sessions_list_handler({}, state_);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type, "text/html; charset=utf-8");
  const auto body = normalize_markup(res.body);
  EXPECT_TRUE(has(body, "<title>Sessions - Rallyboard</title>"));
  EXPECT_TRUE(has(body, "<div class=\"container\">"));
  EXPECT_TRUE(has(body,
                  "<th>ID</th><th>Started</th><th>Ended</th><th>Matches</th><th>Notes</th>"
                  "<th>Email</th><th>Actions</th>"));

  // The start loses its seconds while the end keeps them. The row goes through the same
  // normalizing as the page, or the two would not compare.
  auto a = body.find(normalize_markup(
      row(done, "2024-05-02 09:00", "2024-05-02 11:15:40", "1", "&lt;Ladder &amp; co&gt;", kSent)));
  auto b =
      body.find(normalize_markup(row(open, "2024-05-01 18:30", "In Progress", "2", "-", kPending)));
  // Any flag other than 1 counts as not sent.
  auto c = body.find(normalize_markup(
      row(short_start, "2024-05", "In Progress", "0", "Web UI Session", kPending)));
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);  // newest start first
  EXPECT_LT(b, c);
}

TEST_F(SessionsTest, ListsOnlyTheTwentyNewest) {
  // Start times out of id order, so the list must sort on start_time.
  for (int i = 0; i < 25; ++i) {
    // 7 and 25 share no factor, so no day repeats: i = 3 gives day 22 and i = 4 gives day 4.
    int day = (i * 7) % 25 + 1;  // 1..25, each once
    add_session("2024-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + " 10:00:00",
                nullptr, 0, nullptr);
  }
  auto body = normalize_markup(app::sessions_list_handler({}, state_).body);
  std::size_t last = 0;
  // Days 25 to 6 are the twenty newest and must appear at growing offsets; days 5 to 1 must be
  // absent.
  for (int day = 25; day >= 1; --day) {
    std::string cell =
        "<td>2024-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + " 10:00</td>";
    auto at = body.find(normalize_markup(cell));
    if (day > 5) {
      ASSERT_NE(at, std::string::npos) << day;
      EXPECT_GT(at, last) << day;
      last = at;
    } else {
      EXPECT_EQ(at, std::string::npos) << day;
    }
  }
}

TEST_F(SessionsTest, FailedQueriesStillServeThePage) {
  auto res = app::sessions_list_handler({}, state_);
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(has(res.body, "<tbody> </tbody>"));

  auto id = add_session("2024-05-01 18:30:12", nullptr, 0, nullptr);
  // With the match tables gone, the session is still listed and its match count falls back to 0.
  ASSERT_TRUE(db_->execute_script("DROP TABLE match_participants; DROP TABLE matches").ok());
  res = app::sessions_list_handler({}, state_);
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(has(res.body, row(id, "2024-05-01 18:30", "In Progress", "0", "-", kPending)));

  ASSERT_TRUE(db_->execute_script("DROP TABLE sessions").ok());
  res = app::sessions_list_handler({}, state_);
  EXPECT_EQ(res.status, 200);
  EXPECT_FALSE(has(res.body, "<tr><td>"));
}

}  // namespace
