// The day's statements are rewritten to scale (an index on the day, all
// participants in one statement, EXISTS for the top five, trigger-kept
// partner totals); on generated databases each must give what the
// straightforward statements give, in an order those statements allow.
#include "store/daily_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db/migrations.h"
#include "store/daily_reference.h"
#include "support/temp_db.h"

namespace {

using testing_support::kRefDoublesJourney;
using testing_support::kRefMatches;
using testing_support::kRefPerformance;
using testing_support::kRefSeats;
using testing_support::kRefSinglesJourney;
using testing_support::kRefSynergy;
using testing_support::kRefTopDoubles;
using testing_support::kRefTopSingles;
using testing_support::RefSeat;
using testing_support::SynergyRow;

// std::tie holds references into the row, so a key may only be used while its row lives. Every
// field takes part, which makes two rows equal only when all their columns are.
auto key(const store::DayMatch& m) {
  return std::tie(m.id, m.match_type, m.team1_score, m.team2_score, m.match_time);
}
auto key(const store::DayPerformance& p) {
  return std::tie(p.name, p.email, p.singles_change, p.doubles_change);
}
auto key(const store::JourneyRow& r) {
  return std::tie(r.match_id, r.time_str, r.name, r.rating_after);
}
auto key(const SynergyRow& r) {
  return std::tie(r.player1, r.player2, r.games_together, r.wins_together);
}

// Takes its rows by value, so the caller's vector keeps the order that the later order checks look
// at.
template <class Row>
std::vector<Row> sorted(std::vector<Row> rows) {
  std::ranges::sort(rows, [](const Row& a, const Row& b) { return key(a) < key(b); });
  return rows;
}
// Ignores order but not repetition: {a, a, b} and {a, b, b} differ after sorting. Doubles are
// compared exactly, which works for sums because the generated changes are eighths.
template <class Row>
bool same_rows(const std::vector<Row>& a, const std::vector<Row>& b) {
  auto x = sorted(a), y = sorted(b);
  return std::ranges::equal(x, y, [](const Row& l, const Row& r) { return key(l) == key(r); });
}

class DailyReportTest : public testing_support::TempDbTest {
 protected:
  db::Connection& conn() { return *db_; }
  // What `piece(session, args...)` gives in a read of the pool.
  template <class Piece, class... Args>
  auto read(Piece piece, const Args&... args) {
    // The optional carries the piece's result out of the callback without needing a default
    // constructor for its type. The callback's own return value, 0, is a dummy, and value() below
    // throws if the callback never ran.
    std::optional<decltype(piece(std::declval<db::ReadSession&>(), args...))> out;
    auto got = store::read_together({}, *state_.pool, [&](db::ReadSession& session) {
      out.emplace(piece(session, args...));
      return 0;
    });
    EXPECT_TRUE(got.complete());
    return std::move(out).value();
  }

  template <class Row, class... Args>
  std::vector<Row> ref(const char* sql, const Args&... args) {
    // The reference runs on the fixture's connection, not through read_together. A failed
    // statement is reported here and then gives an empty vector, so the comparison goes on instead
    // of dereferencing an error.
    auto rows = conn().fetch_all<Row>(sql, args...);
    EXPECT_TRUE(rows.ok()) << rows.error().message;
    return rows.ok() ? *rows : std::vector<Row>{};
  }

  void compare_day(const std::string& date) {
    SCOPED_TRACE(date);
    // Matches: the same rows, in time order with equal times by id.
    auto matches = *read(store::day_matches, date);
    EXPECT_TRUE(same_rows(matches, ref<store::DayMatch>(kRefMatches, date)));
    // The order is checked on the stored timestamp because match_time is shifted and cut to
    // minutes: 04:59:59 shows as 23:59 and 05:00:00 as 00:00, so a day in the right order can look
    // unsorted. Pairs compare by timestamp first, then by id.
    std::vector<std::pair<std::string, std::int64_t>> order;
    for (const auto& m : matches) {
      order.emplace_back(
          *conn().fetch_one<std::string>("SELECT timestamp FROM matches WHERE id = ?", m.id), m.id);
    }
    EXPECT_TRUE(std::ranges::is_sorted(order));

    // Participants: per match, exactly the rows of a lookup of that match.
    auto seats = *read(store::day_seats, date);
    std::size_t seen = 0;
    for (const auto& m : matches) {
      // The binary search needs the seats sorted by match_id, although the matches themselves come
      // in time order. The result is a view into seats, not a copy.
      auto own = std::ranges::equal_range(seats, m.id, {}, &store::DaySeat::match_id);
      auto expected = ref<RefSeat>(kRefSeats, m.id);
      // Must stop here on a mismatch, since the loop below indexes both ranges by the same i.
      ASSERT_EQ(own.size(), expected.size());
      // Only name and team are compared by position. A player can sit twice on one team with
      // different changes, and the reference leaves the order of such rows open, so the changes
      // are compared as multisets below.
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(own[i].name, expected[i].name);
        EXPECT_EQ(own[i].team, expected[i].team);
      }
      std::multiset<std::tuple<std::string, int, double>> a, b;
      for (const auto& s : own) a.emplace(s.name, s.team, s.rating_change);
      for (const auto& s : expected) b.emplace(s.name, s.team, s.rating_change);
      EXPECT_EQ(a, b);
      seen += own.size();
    }
    // Catches seats that belong to no match of the day; the loop over the matches would never look
    // at them.
    EXPECT_EQ(seen, seats.size());

    // Performance: the same rows, best total first, equal totals by name.
    auto perf = *read(store::day_performance, date);
    EXPECT_TRUE(same_rows(perf, ref<store::DayPerformance>(kRefPerformance, date)));
    // The reference orders by total alone, so the tie by name is a promise of the rewritten
    // statement and has to be checked apart from the row comparison.
    EXPECT_TRUE(std::ranges::is_sorted(perf, [](const auto& a, const auto& b) {
      double ta = a.singles_change + a.doubles_change, tb = b.singles_change + b.doubles_change;
      return ta > tb || (ta == tb && a.name < b.name);
    }));

    // Journeys: the very rows in the very order.
    using Journey =
        db::Result<std::vector<store::JourneyRow>> (*)(db::ReadSession&, const std::string&);
    const std::pair<Journey, const char*> journeys[] = {
        {store::singles_journey, kRefSinglesJourney}, {store::doubles_journey, kRefDoublesJourney}};
    for (auto [mine, reference] : journeys) {
      auto got = *read(mine, date);
      auto expected = ref<store::JourneyRow>(reference, date);
      // Compares position by position and fails on different lengths too, so unlike same_rows it
      // also fixes the order.
      EXPECT_TRUE(std::ranges::equal(
          got, expected, [](const auto& l, const auto& r) { return key(l) == key(r); }));
    }
  }

  // The top five: the reference's ratings in its order, each row a player
  // with a match and that rating; equal ratings by name.
  void compare_top(const char* reference, const char* column,
                   db::Result<std::vector<store::TopRating>> (*mine)(db::ReadSession&)) {
    // LIMIT 5 can cut through a tie: with 1530, 1530, 1520, 1520, 1510, 1510 either of the last
    // two may be fifth. Hence the ratings are compared by position, while each name is checked
    // against the database instead of the reference's names.
    auto got = *read(mine);
    auto expected = ref<store::TopRating>(reference);
    ASSERT_EQ(got.size(), expected.size());
    std::set<std::string> names;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].rating, expected[i].rating);
      names.insert(got[i].name);
      // A column name cannot be bound as a parameter, so it is joined into the text; the player's
      // name is bound.
      std::string sql = std::string("SELECT ") + column +
                        " FROM players p WHERE p.name = ? AND EXISTS (SELECT 1 FROM "
                        "match_participants mp WHERE mp.player_id = p.id)";
      auto rating = conn().fetch_optional<double>(sql.c_str(), got[i].name);
      // Two layers are checked before the double dereference: the statement succeeded, and it
      // found a player who has a match.
      ASSERT_TRUE(rating.ok() && rating->has_value()) << got[i].name;
      EXPECT_EQ(**rating, got[i].rating);
      if (i > 0 && got[i].rating == got[i - 1].rating) {
        EXPECT_LT(got[i - 1].name, got[i].name);
      }
    }
    // A player listed twice would shrink the set.
    EXPECT_EQ(names.size(), got.size());
  }

  void compare_synergy() {
    auto partners = *read(store::partner_synergy);
    // The totals name players by id and the reference by name. at() throws if a pair refers to a
    // player missing from the list. The reference puts the lower id first, so a swapped pair
    // counts as a difference.
    std::map<std::int64_t, std::string> names;
    for (const auto& p : partners.players) names[p.id] = p.name;
    std::vector<SynergyRow> got;
    for (const auto& p : partners.pairs) {
      got.push_back(
          {names.at(p.player1_id), names.at(p.player2_id), p.games_together, p.wins_together});
    }
    EXPECT_TRUE(same_rows(got, ref<SynergyRow>(kRefSynergy)));
  }
};

TEST_F(DailyReportTest, RewritesGiveTheStraightforwardStatementsAnswersOnGeneratedDatabases) {
  // The fixed seed makes a failing round repeat on the next run with the same standard library.
  std::mt19937 random(20240310);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution(lo, hi)(random); };
  std::vector<std::int64_t> players;
  const char* names[] = {"Ann", "Bob", "<Cy>", "Dee & Co", "Zoë", "eve", "Al Bo", "al"};
  for (const char* name : names) {
    // Few distinct ratings, so that ties at the top are common.
    players.push_back(add_player(name, 1500 + 10 * pick(0, 3), 1500 + 10 * pick(0, 3)));
  }
  (void)db_->execute("UPDATE players SET email = 'x@example.com' WHERE id % 3 = 0");
  (void)db_->execute("UPDATE players SET email = '' WHERE id % 3 = 1");

  // Days around the five-hour shift: UTC times just after midnight show the
  // evening before but belong to their own date.
  const std::vector<std::string> days = {"2024-02-28", "2024-02-29", "2024-03-01"};
  // 00:00:00 and 23:59:59 are the edges of a date's range; 04:59:59 and 05:00:00 lie on either
  // side of midnight in the shown time.
  const std::vector<std::string> times = {"00:00:00", "00:30:00", "04:59:59",
                                          "05:00:00", "12:00:00", "23:59:59"};
  // Nothing is cleared between rounds, so each one adds to the matches left by the earlier ones.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    int count = pick(0, 40);
    for (int m = 0; m < count; ++m) {
      std::vector<Seat> seats;
      // Zero to five seats on random teams also gives matches without participants, one-sided ones
      // and teams of three or more, where one match yields several pairs.
      int seated = pick(0, 5);
      for (int s = 0; s < seated; ++s) {
        // Random seats, sometimes the same player twice; changes in eighths
        // so that sums are exact in any order.
        seats.push_back({players[pick(0, static_cast<int>(players.size()) - 1)], pick(1, 2),
                         pick(-400, 400) / 8.0, 1400 + pick(0, 1600) / 8.0});
      }
      int score1 = pick(0, 12);
      // One match in five is forced to a tie, which counts as a game together but as a win for
      // neither team.
      int score2 = pick(0, 4) == 0 ? score1 : pick(0, 12);  // ties are common
      insert_match(pick(0, 2) ? "doubles" : "singles", score1, score2, seats,
                   days[pick(0, 2)] + " " + times[pick(0, 5)]);
    }
    // Every kind of later write the partner totals must follow.
    auto ids = *conn().fetch_all<std::int64_t>("SELECT id FROM matches ORDER BY id");
    // With no matches the draw would be from 0 to -1, an invalid range for the distribution.
    if (!ids.empty()) {
      // Draws anew on each call from a list read before the writes, so a later statement may hit a
      // match already deleted and then change nothing.
      auto any = [&] { return ids[pick(0, static_cast<int>(ids.size()) - 1)]; };
      (void)conn().execute("DELETE FROM matches WHERE id = ?", any());
      (void)conn().execute("UPDATE matches SET team1_score = team2_score + 1 WHERE id = ?", any());
      (void)conn().execute(
          "UPDATE matches SET match_type = CASE match_type WHEN 'singles' THEN 'doubles' ELSE "
          "'singles' END WHERE id = ?",
          any());
      (void)conn().execute(
          "DELETE FROM sessions WHERE id = (SELECT session_id FROM matches "
          "WHERE id = ?)",
          any());
      (void)conn().execute(
          "DELETE FROM match_participants WHERE id = (SELECT MIN(id) FROM "
          "match_participants WHERE match_id = ?)",
          any());
      (void)conn().execute(
          "UPDATE match_participants SET team = 3 - team WHERE id = (SELECT "
          "MAX(id) FROM match_participants WHERE match_id = ?)",
          any());
      (void)conn().execute(
          "UPDATE match_participants SET player_id = ? WHERE id = (SELECT "
          "MIN(id) FROM match_participants WHERE match_id = ?)",
          players[pick(0, 7)], any());
    }
    if (round == 5) {
      ASSERT_TRUE(conn().execute("DELETE FROM players WHERE id = ?", players.back()).ok());
      players.pop_back();
    }
    for (const auto& day : days) compare_day(day);
    // date() never yields this text, so the reference is empty and the rewritten statements must
    // be as well.
    compare_day("not a date");
    compare_top(kRefTopSingles, "singles_rating", store::top_singles);
    compare_top(kRefTopDoubles, "doubles_rating", store::top_doubles);
    compare_synergy();
  }

  // A database whose totals were never filled gets them at the next start.
  ASSERT_TRUE(conn().execute("DELETE FROM partner_totals").ok());
  db::run_migrations(*state_.pool);
  compare_synergy();
  // Two empty results would also compare equal; this shows that the totals were really filled
  // again.
  EXPECT_GT(*conn().fetch_one<std::int64_t>("SELECT COUNT(*) FROM partner_totals"), 0);
}

// Mirrors the four columns of EXPLAIN QUERY PLAN in their order; only detail is read.
struct PlanRow {
  std::int64_t id;
  std::int64_t parent;
  std::int64_t unused;
  std::string detail;
};

TEST_F(DailyReportTest, TheDayIsSearchedAsARangeAndTheOddTimestamps) {
  // The day filter of the daily statements.
  auto plan = *conn().fetch_all<PlanRow>(
      "EXPLAIN QUERY PLAN SELECT m.id FROM matches m WHERE m.id IN (SELECT id FROM matches "
      "WHERE timestamp >= ?1 AND timestamp < date(?1, '+1 day') UNION ALL SELECT id FROM matches "
      "WHERE timestamp NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] "
      "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]') AND date(m.timestamp) = ?1 ORDER BY m.timestamp, m.id",
      "2024-01-01");
  std::string details;
  // The newline ends each step, so the last check below matches a bare table scan but not a scan
  // that names an index.
  for (const auto& row : plan) details += row.detail + "\n";
  EXPECT_NE(details.find("idx_matches_timestamp (timestamp>? AND timestamp<?)"), std::string::npos)
      << details;
  EXPECT_NE(details.find("idx_matches_odd_time"), std::string::npos) << details;
  EXPECT_EQ(details.find("SCAN matches\n"), std::string::npos) << details;
}

TEST_F(DailyReportTest, AFailedPieceIsEmptyAndTheRestStays) {
  auto ann = add_player("Ann");
  // The match is stored before the table is dropped, and it also qualifies Ann for the top list,
  // which takes only players with a match.
  insert_match("singles", 11, 3, {{ann, 1, 40, 1540}}, "2024-01-01 12:00:00");
  ASSERT_TRUE(conn().execute_script("DROP TABLE partner_totals").ok());
  auto read = store::read_daily_report({}, *state_.pool, "2024-01-01");
  const auto& report = read.value;
  EXPECT_EQ(report.matches.size(), 1u);
  EXPECT_EQ(report.seats.size(), 1u);
  EXPECT_EQ(report.top_singles.size(), 1u);
  EXPECT_TRUE(report.synergy.pairs.empty());
  // The report is marked as incomplete, with the failed piece's error.
  ASSERT_FALSE(read.complete());
  EXPECT_EQ(read.error->message, "no such table: partner_totals");
}

}  // namespace
