/*
 * Checks the player profile page: rating and record cards, achievements, head-to-head and partner
 * tables, recent matches and the rating chart. Tests build a match history with play(), which sets
 * scores, rating changes and rising timestamps, or with insert_match directly where exact times
 * matter. They then fetch the page through profile() and search it for markup assembled by the
 * free functions below. Those builders repeat the page's exact spacing, so a change to the
 * template has to be made in them as well.
 */
#include "main/pages/profile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_db.h"

namespace {

using testing_support::has;

// Adds match recording with an own clock and a page fetch that checks the response on the way.
class ProfileTest : public testing_support::TempDbTest {
 protected:
  // Distinct timestamps, one minute apart, increasing with each call.
  std::string next_timestamp() {
    int n = clock_++;
    // Minute 0 is 2024-05-01 00:00:00 and minute 1500 is 2024-05-02 01:00:00, as 1500 / 1440 adds
    // one day and 25 % 24 leaves hour 1. The day never wraps into a new month, so the format holds
    // for 31 days of minutes, far beyond what a test uses.
    return fmt::format("2024-05-{:02} {:02}:{:02}:00", 1 + n / 1440, n / 60 % 24, n % 60);
  }

  // Rated like the recorder: the winning side (team 2 on equal scores) gains
  // `step`, the other side loses it.
  void play(const std::string& type, const std::vector<std::int64_t>& team1,
            const std::vector<std::int64_t>& team2, int score1, int score2, double step = 32.0) {
    // On 7-7 the test score1 > score2 is false, so team 1 loses `step` and team 2 gains it. Each
    // rating after a match is counted from 1500; changes do not build up from one match to the
    // next.
    double change1 = score1 > score2 ? step : -step;
    std::vector<Seat> seats;
    for (auto p : team1) seats.push_back({p, 1, change1, 1500.0 + change1});
    for (auto p : team2) seats.push_back({p, 2, -change1, 1500.0 - change1});
    insert_match(type, score1, score2, seats, next_timestamp());
  }

  // For pages expected to succeed only; tests of 404 and 500 call the handler themselves. A wrong
  // status prints the body, which holds the error text.
  std::string profile(std::int64_t id) {
    auto res = app::player_profile_handler({}, state_, id);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.content_type, "text/html; charset=utf-8");
    return res.body;
  }

  // Counts the minutes handed out so far. GoogleTest builds a new fixture for each test, so it
  // starts at 0 again; matches inserted with their own timestamp do not advance it.
  int clock_ = 0;
};

// Value and label are inserted unescaped, as the callers pass plain figures and fixed labels.
std::string card(const std::string& value, const std::string& label) {
  return "<div class=\"stat-card\"><div class=\"stat-value\">" + value +
         "</div><div class=\"stat-label\">" + label + "</div></div>";
}

// The matches card and the record card beside it.
std::string record_cards(const std::string& matches, const std::string& record,
                         const std::string& label) {
  // The single space is part of the expected markup, so a match also proves that the two cards are
  // neighbours.
  return card(matches, "Matches") + " " + card(record, label);
}

std::string cards(const std::string& singles, const std::string& doubles,
                  const std::string& matches, const std::string& record, const std::string& label) {
  return card(singles, "Singles Rating") + " " + card(doubles, "Doubles Rating") + " " +
         record_cards(matches, record, label);
}

// Because the wrapper is included on both sides, a badge too many, too few or out of order breaks
// the match. An empty list expects an empty wrapper, not its absence.
std::string achievements(const std::vector<std::string>& badges) {
  std::string out = "<div style=\"margin: 20px 0;\">";
  for (const auto& b : badges) out += "<span class=\"achievement\">" + b + "</span>";
  return out + "</div>";
}

// Stops before the closing row tag, so it can be searched for alone as a head-to-head row and also
// serve as the start of a partner row.
std::string record_row(std::int64_t id, const std::string& name, int wins, int losses,
                       const std::string& rate) {
  return "<tr><td><a href=\"/players/" + std::to_string(id) + "\">" + name + "</a></td><td>" +
         std::to_string(wins) + "</td><td>" + std::to_string(losses) + "</td><td>" + rate + "</td>";
}

std::string partner_row(std::int64_t id, const std::string& name, int wins, int losses,
                        const std::string& rate, const std::string& cls, const std::string& avg) {
  return record_row(id, name, wins, losses, rate) + "<td class=\"" + cls + "\">" + avg +
         "</td></tr>";
}

// The colour class is passed apart from the change text because the text can lose the sign: a
// change of -0.4 reads "0" but is still coloured as a fall.
std::string recent_row(const std::string& type, const std::string& score, const std::string& badge,
                       const std::string& cls, const std::string& change, const std::string& date) {
  return "<tr><td>" + type + "</td><td>" + score + "</td><td><span class=\"badge badge-" +
         (badge == "W" ? "win" : "loss") + "\">" + badge + "</span></td><td class=\"" + cls +
         "\">" + change + "</td><td>" + date + "</td></tr>";
}

// The placeholder spans five columns: name, wins, losses, rate and average change, the cells of
// partner_row.
constexpr const char* kNoPartners =
    "<tr><td colspan=\"5\" style=\"text-align: center; color: #999;\">No doubles matches "
    "yet</td></tr>";

// The result includes `from` and stops before `to`, which is searched for only after `from`, so
// the end tag of an earlier table is not taken. If either marker is absent the result is empty,
// and the asserted row searches then fail.
std::string between(const std::string& body, const std::string& from, const std::string& to) {
  auto a = body.find(from);
  auto b = body.find(to, a);
  if (a == std::string::npos || b == std::string::npos) return "";
  return body.substr(a, b - a);
}

TEST_F(ProfileTest, MissingPlayerAndFailedLookup) {
  auto missing = app::player_profile_handler({}, state_, 999999);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(missing.body, "Player not found");

  // Renaming the table makes the lookup itself fail, which must give 500 and not the 404 of an
  // unknown id.
  ASSERT_TRUE(db_->execute_script("ALTER TABLE players RENAME TO old_players").ok());
  auto failed = app::player_profile_handler({}, state_, 1);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(failed.body, "no such table: players");
}

TEST_F(ProfileTest, TheChartLibraryComesFromTheSettings) {
  auto id = add_player("Ann");
  EXPECT_TRUE(has(profile(id), R"(<script src="https://cdn.jsdelivr.net/npm/chart.js"></script>)"));
  app::Settings settings;
  settings.chart_library_cdn = "http://127.0.0.1:9/cdn";
  // The settings are shared as const, so a change means swapping in a new object. The next request
  // picks it up, and the page appends the library's path to the configured base.
  state_.settings = std::make_shared<const app::Settings>(settings);
  auto body = profile(id);
  EXPECT_TRUE(has(body, R"(<script src="http://127.0.0.1:9/cdn/npm/chart.js"></script>)"));
  EXPECT_FALSE(has(body, "jsdelivr"));
}

// Shows the page at its emptiest: lists without rows, a chart without points and a win rate of 0%
// although there is nothing to divide by. The name and later the address contain markup characters
// to prove the escaping.
TEST_F(ProfileTest, PlayerWithoutMatches) {
  auto id = add_player("<Ann & \"Bo\">", 1522.5, 1523.5);
  auto body = profile(id);

  EXPECT_TRUE(has(body, "<title>&lt;Ann &amp; &quot;Bo&quot;&gt; - Rallyboard</title>"));
  EXPECT_TRUE(has(body, "<h1>👤 &lt;Ann &amp; &quot;Bo&quot;&gt;</h1>"));
  EXPECT_TRUE(has(body, "<p style=\"color: #666;\">No email</p>"));
  EXPECT_TRUE(has(body, "<a href=\"/players/" + std::to_string(id) +
                            "/edit\" class=\"btn btn-sm\" style=\"margin-top: 10px;\">✏️ Edit "
                            "Profile</a>"));
  // The navigation bar comes before the header that holds the heading.
  EXPECT_LT(body.find("<div class=\"nav\">"), body.find("<div class=\"profile-header\">"));
  EXPECT_TRUE(has(body, "/npm/chart.js\"></script>\n</head>"));
  EXPECT_TRUE(has(body, ".chart-container { height: 100px; margin: 20px 0; }"));

  EXPECT_TRUE(has(body, cards("1522", "1524", "0", "0-0", "W-L (0%)")));
  EXPECT_TRUE(has(body, achievements({})));
  // An empty head-to-head table has no rows at all, whereas the partner table shows a placeholder
  // row.
  EXPECT_TRUE(has(body,
                  "<th>%</th></tr></thead> <tbody> "
                  "</tbody>"));
  EXPECT_TRUE(has(body, kNoPartners));
  EXPECT_TRUE(has(body, "<th>Date</th></tr></thead> <tbody> </tbody>"));
  EXPECT_TRUE(has(body, "labels: [],"));
  EXPECT_TRUE(has(body, "data: [],"));

  ASSERT_TRUE(db_->execute("UPDATE players SET email = 'a<b>@x.org' WHERE id = ?", id).ok());
  EXPECT_TRUE(has(profile(id), "<p style=\"color: #666;\">a&lt;b&gt;@x.org</p>"));
}

TEST_F(ProfileTest, FailedListQueriesStillServeThePage) {
  auto ann = add_player("Ann");
  auto bob = add_player("Bob");
  play("singles", {ann}, {bob}, 11, 5);
  // A match was recorded first, so the zeros below stem from the failed queries. The ratings are
  // still shown because the players table is left alone.
  ASSERT_TRUE(db_->execute_script("DROP TABLE profile_totals; DROP TABLE profile_seats; "
                                  "DROP TABLE profile_pair_totals")
                  .ok());
  auto body = profile(ann);
  EXPECT_TRUE(has(body, cards("1500", "1500", "0", "0-0", "W-L (0%)")));
  EXPECT_TRUE(has(body, kNoPartners));
  EXPECT_TRUE(has(body, "data: [],"));
}

TEST_F(ProfileTest, AchievementsAndRecord) {
  // Holds the history to play and the text expected for it. Draws have their own count here but
  // are merged into the losses of `record`.
  struct Case {
    const char* name;
    double singles, doubles;
    int wins, draws, losses;
    const char* record;
    const char* label;
    std::vector<std::string> badges;
  };
  // The cases sit at the edges of the rules. 1699.99 would round to 1700 yet earns no star, and
  // either rating can earn one. The 60% badge is withheld at 4-0 and at 2-1 but given at 3-2, so
  // it needs five matches as well as the rate. Nine wins fall short of the ten-win badge, and 2 of
  // 3 is cut to 66%, not rounded to 67%.
  const std::vector<Case> cases = {
      {"almost", 1699.99, 1500.0, 0, 0, 0, "0-0", "W-L (0%)", {}},
      {"rising", 1700.0, 1500.0, 0, 0, 0, "0-0", "W-L (0%)", {"⭐ Rising Star (1700+)"}},
      {"elite",
       1500.0,
       1900.0,
       0,
       0,
       0,
       "0-0",
       "W-L (0%)",
       {"⭐ Rising Star (1700+)", "👑 Elite (1900+)"}},
      {"unbeaten", 1500.0, 1500.0, 4, 0, 0, "4-0", "W-L (100%)", {"🎾 First Match", "✨ First Win"}},
      {"sixty",
       1500.0,
       1500.0,
       3,
       0,
       2,
       "3-2",
       "W-L (60%)",
       {"🎾 First Match", "✨ First Win", "💪 60% Win Rate"}},
      // A draw is no win, so it counts as a loss.
      {"drawn",
       1500.0,
       1500.0,
       3,
       1,
       1,
       "3-2",
       "W-L (60%)",
       {"🎾 First Match", "✨ First Win", "💪 60% Win Rate"}},
      {"forty", 1500.0, 1500.0, 2, 0, 3, "2-3", "W-L (40%)", {"🎾 First Match", "✨ First Win"}},
      {"two_of_three",
       1500.0,
       1500.0,
       2,
       0,
       1,
       "2-1",
       "W-L (66%)",
       {"🎾 First Match", "✨ First Win"}},
      {"nine",
       1500.0,
       1500.0,
       9,
       0,
       1,
       "9-1",
       "W-L (90%)",
       {"🎾 First Match", "🔟 10 Matches", "✨ First Win", "💪 60% Win Rate"}},
      {"veteran",
       1950.0,
       1500.0,
       30,
       0,
       20,
       "30-20",
       "W-L (60%)",
       {"🎾 First Match", "🔟 10 Matches", "🏆 50 Matches", "✨ First Win", "🔥 10 Wins",
        "💪 60% Win Rate", "⭐ Rising Star (1700+)", "👑 Elite (1900+)"}},
  };
  // The cases share one database, so each gets an opponent of its own to keep the records apart.
  // Names have to be unique, hence the suffix.
  for (const auto& c : cases) {
    auto id = add_player(c.name, c.singles, c.doubles);
    auto opp = add_player(std::string(c.name) + "-opp");
    // Wins on both sides, so both win conditions are exercised.
    for (int i = 0; i < c.wins; ++i) {
      // Even rounds win as team 1 by 11-5, odd ones as team 2 by 11-4, so 4 wins are split two and
      // two.
      if (i % 2 == 0) {
        play("singles", {id}, {opp}, 11, 5);
      } else {
        play("singles", {opp}, {id}, 4, 11);
      }
    }
    for (int i = 0; i < c.draws; ++i) play("singles", {id}, {opp}, 7, 7);
    for (int i = 0; i < c.losses; ++i) play("singles", {opp}, {id}, 11, 9);

    auto body = profile(id);
    auto matches = std::to_string(c.wins + c.draws + c.losses);
    EXPECT_TRUE(has(body, record_cards(matches, c.record, c.label))) << c.name;
    EXPECT_TRUE(has(body, achievements(c.badges))) << c.name;
  }
}

// A long history with tuned numbers, so that rates, averages and sort order each take a value that
// a slightly different rule would miss. Draws count in the total of the record card but are left
// out of both tables.
TEST_F(ProfileTest, HeadToHeadAndPartners) {
  auto me = add_player("Me");
  auto even = add_player("Even");
  auto below = add_player("Below");
  auto hot = add_player("Hot <3");
  auto drawn = add_player("Drawn");
  auto o1 = add_player("O1");
  auto o2 = add_player("O2");
  auto solo = add_player("Solo");

  play("doubles", {me, even}, {o1, o2}, 11, 5, 10.4);
  play("doubles", {o1, o2}, {me, even}, 11, 5, 11.2);  // avg -0.4
  // With the next loop this gives 25 wins and 26 losses at 32 points each: 25 of 51 is 49%, and
  // -32 / 51 is about -0.63, which is shown rounded as -1.
  for (int i = 0; i < 25; ++i) play("doubles", {me, below}, {o1, o2}, 11, 5);
  for (int i = 0; i < 26; ++i) play("doubles", {me, below}, {o1, o2}, 5, 11);
  // Here the profiled player sits second in the team, so the partner has to be found in either
  // seat. Three gains and two losses of 20 average (60 - 40) / 5 = +4.
  for (int i = 0; i < 3; ++i) play("doubles", {hot, me}, {o1, o2}, 11, 5, 20.0);
  for (int i = 0; i < 2; ++i) play("doubles", {hot, me}, {o1, o2}, 5, 11, 20.0);
  play("doubles", {me, drawn}, {o1, o2}, 9, 9);  // decides nothing: no partner row
  for (int i = 0; i < 29; ++i) play("singles", {me}, {solo}, 11, 6);
  for (int i = 0; i < 21; ++i) play("singles", {solo}, {me}, 11, 6);
  play("singles", {me}, {solo}, 8, 8);

  auto body = profile(me);
  // 110 matches, 58 won; both draws count as losses here.
  EXPECT_TRUE(has(body, record_cards("110", "58-52", "W-L (52%)")));

  auto h2h = between(body, "<h2>📊 Head-to-Head</h2>", "</table>");
  // Both opponents met the player in the same doubles: 1 + 25 + 3 wins and 1 + 26 + 2 losses, with
  // the 9-9 draw left out.
  auto first = h2h.find(record_row(o1, "O1", 29, 29, "50%"));
  auto second = h2h.find(record_row(o2, "O2", 29, 29, "50%"));
  // 29 of 50 is 58%: a floating-point 29 / 50 * 100 would give 57.
  auto third = h2h.find(record_row(solo, "Solo", 29, 21, "58%"));
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  // O1 and O2 tie at 58 decided matches, so their mutual order is left open; only the later of
  // them has to precede Solo with 50.
  EXPECT_LT(std::max(first, second), third);  // most decided matches first
  EXPECT_FALSE(has(h2h, "Drawn"));
  // The player shares those matches too and must not be listed as an own opponent.
  EXPECT_FALSE(has(h2h, ">Me<"));

  auto partners = between(body, "<h2>🤝 Partner Synergy</h2>", "</table>");
  // Rows are expected by decided matches: 51, 5, then 2. The rates 49%, 60% and 50% each bring a
  // different mark.
  auto a = partners.find(partner_row(below, "Below", 25, 26, "49% ⚠️", "rating-down", "-1"));
  auto b = partners.find(partner_row(hot, "Hot &lt;3", 3, 2, "60% 🔥", "rating-up", "+4"));
  // The average of 10.4 and -11.2 rounds to zero but keeps its minus sign and the colour of a
  // fall.
  auto c = partners.find(partner_row(even, "Even", 1, 1, "50% ✓", "rating-down", "-0"));
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_FALSE(has(partners, "Drawn"));
  // Solo was met only in singles and so belongs in the other table alone.
  EXPECT_FALSE(has(partners, "Solo"));
  EXPECT_FALSE(has(partners, "No doubles matches yet"));
}

TEST_F(ProfileTest, RecentMatchesNewestFirst) {
  auto me = add_player("Me");
  auto opp = add_player("Opp");
  auto mate = add_player("Mate");
  // A plain win for the player, used where only the time and the number of matches matter.
  auto filler = [&](const std::string& timestamp) {
    insert_match("singles", 11, 5, {{me, 1, 32.0, 1532.0}, {opp, 2, -32.0, 1468.0}}, timestamp);
  };
  filler("2024-04-30 10:00:00");  // the two oldest fall off the list of ten
  filler("2024-04-30 11:00:00");
  // A timestamp cut short sorts as text between the April and the 2 May matches, and it has to be
  // shown as it is, although longer ones are cut to the minute.
  insert_match("singles", 5, 11, {{me, 1, -32.0, 1468.0}, {opp, 2, 32.0, 1532.0}}, "2024-05");
  for (int h = 10; h < 15; ++h) filler(fmt::format("2024-05-02 {}:00:00", h));
  insert_match("singles", 4, 11, {{opp, 1, -0.0, 1500.0}, {me, 2, 0.0, 1500.0}},
               "2024-05-02 16:00:00");
  // The change of -3.9 is expected as -3 and 12.7 further down as +12: this table cuts towards
  // zero instead of rounding.
  insert_match("singles", 11, 9, {{opp, 1, 3.9, 1503.9}, {me, 2, -3.9, 1496.1}},
               "2024-05-02 17:00:00");
  insert_match("singles", 7, 7, {{me, 1, -0.4, 1499.6}, {opp, 2, 0.4, 1500.4}},
               "2024-05-02 18:00:00");
  insert_match("doubles", 11, 5,
               {{me, 1, 12.7, 1512.7}, {mate, 1, 12.7, 1512.7}, {opp, 2, -12.7, 1487.3}},
               "2024-05-02 18:30:12");

  auto body = profile(me);
  auto recent = between(body, "<h2>📜 Recent Matches</h2>", "</table>");
  std::size_t last = 0;
  // Requires each row to stand after the one found before. The assertion leaves only the lambda,
  // so after a miss `last` keeps its value and the later rows are still checked.
  auto expect_next = [&](const std::string& expected) {
    auto at = recent.find(expected);
    ASSERT_NE(at, std::string::npos) << expected;
    EXPECT_GT(at, last) << expected;
    last = at;
  };
  expect_next(recent_row("doubles", "11 - 5", "W", "rating-up", "+12", "2024-05-02 18:30"));
  // Equal scores: no win; -0.4 cuts to 0 but keeps the colour of a loss.
  expect_next(recent_row("singles", "7 - 7", "L", "rating-down", "0", "2024-05-02 18:00"));
  expect_next(recent_row("singles", "11 - 9", "L", "rating-down", "-3", "2024-05-02 17:00"));
  expect_next(recent_row("singles", "4 - 11", "W", "rating-up", "+0", "2024-05-02 16:00"));
  // This is the newest of the five fillers of 2 May, from 14:00; the other four are covered by the
  // row count at the end.
  expect_next(recent_row("singles", "11 - 5", "W", "rating-up", "+32", "2024-05-02 14:00"));
  expect_next(recent_row("singles", "5 - 11", "L", "rating-down", "-32", "2024-05"));
  EXPECT_FALSE(has(recent, "2024-04-30"));
  // Twelve matches were inserted and ten may show: five fillers, the short timestamp and the four
  // evening matches.
  std::size_t rows = 0;
  for (auto at = recent.find("<tr><td>"); at != std::string::npos;
       at = recent.find("<tr><td>", at + 1))
    ++rows;
  EXPECT_EQ(rows, 10u);
}

TEST_F(ProfileTest, SinglesOnlyPlayerChartAndTables) {
  auto me = add_player("Me");
  auto opp = add_player("Opp");
  // 25 matches inserted out of time order; the chart takes the 20 latest.
  for (int k = 0; k < 25; ++k) {
    // As 7 and 25 share no factor, k from 0 to 24 yields each minute from 1 to 25 once, in the
    // order 1, 8, 15, 22, 4 and so on. Listing by insertion would therefore give a different
    // chart.
    int i = (k * 7) % 25 + 1;
    double after = i == 23 ? 1523.5 : 1500.0 + i;
    insert_match("singles", 11, 5, {{me, 1, 1.0, after}, {opp, 2, -1.0, 1000.0}},
                 fmt::format("2024-05-01 10:{:02}:00", i));
  }
  auto body = profile(me);

  std::string data, labels;
  // Minutes 6 to 25 are the 20 latest of 25, in the chart's order from oldest to newest.
  for (int i = 6; i <= 25; ++i) {
    if (i > 6) {
      data += ',';
      labels += ',';
    }
    data += i == 23 ? "1524" : std::to_string(1500 + i);  // 1523.5 rounds to even
    // The axis labels are empty strings, one for each point, so both arrays have the same length.
    labels += "\"\"";
  }
  EXPECT_TRUE(has(body, "labels: [" + labels + "],"));
  EXPECT_TRUE(has(body, "data: [" + data + "],"));
  auto script = body.find("new Chart(document.getElementById('ratingChart')");
  // The script looks the canvas up by its id while it runs, so the canvas has to come earlier in
  // the page.
  EXPECT_GT(script, body.find("<canvas id=\"ratingChart\" role=\"img\" aria-label=\"Rating chart: "
                              "the rating after each of the latest matches\"></canvas>"));
  // A script that is not there gives npos, which is greater than any position and would satisfy
  // the check above, so its presence is checked separately.
  EXPECT_NE(script, std::string::npos);
  // The same points in words, for a screen reader.
  std::string spoken = data;
  // Turns "1506,1507" into "1506, 1507". Stepping on by two passes the comma and the space just
  // inserted.
  for (auto at = spoken.find(','); at != std::string::npos; at = spoken.find(',', at + 2)) {
    spoken.insert(at + 1, " ");
  }
  EXPECT_TRUE(has(body,
                  "<p class=\"visually-hidden\">Rating after each of the latest 20 matches, "
                  "oldest first: " +
                      spoken + ".</p>"));

  EXPECT_TRUE(has(body, record_row(opp, "Opp", 25, 0, "100%")));
  EXPECT_TRUE(has(body, kNoPartners));
}

}  // namespace
