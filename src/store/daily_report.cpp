/*
 * Collects one UTC day's matches, seats, rating changes, rating journeys and mail recipients,
 * together with current top ratings and all-time partner totals. Each piece is one fixed statement
 * run on a session the caller supplies, so several pieces can share one read and agree with each
 * other. The report reader turns a failed piece into an empty one, while the recipient readers
 * pass the error on. The versions that take a pool wrap the same session functions in a read of
 * their own.
 */
#include "store/daily_report.h"

#include "store/read.h"

namespace store {

namespace {

// Every statement that takes the day selects the matches whose
// date(m.timestamp) is that day, found as one range of idx_matches_timestamp
// (a day's timestamps in the form this server writes start with the day)
// plus the rows of idx_matches_odd_time, whose timestamps are in any other
// form; date() then decides for both. Equal timestamps keep their id order.
constexpr const char* kDayMatches =
    "SELECT m.id, m.match_type, m.team1_score, m.team2_score, "
    "strftime('%H:%M', datetime(m.timestamp, '-5 hours')) as match_time "
    "FROM matches m WHERE m.id IN (SELECT id FROM matches WHERE timestamp >= ?1 "
    "AND timestamp < date(?1, '+1 day') UNION ALL SELECT id FROM matches WHERE timestamp NOT GLOB "
    "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]') "
    "AND date(m.timestamp) = ?1 ORDER BY m.timestamp, m.id";
// All the day's participants at once, in place of one lookup per match.
constexpr const char* kDaySeats =
    "SELECT mp.match_id, p.name, mp.team, mp.rating_change FROM matches m "
    "JOIN match_participants mp ON mp.match_id = m.id JOIN players p ON mp.player_id = p.id "
    "WHERE m.id IN (SELECT id FROM matches WHERE timestamp >= ?1 "
    "AND timestamp < date(?1, '+1 day') UNION ALL SELECT id FROM matches WHERE timestamp NOT GLOB "
    "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]') "
    "AND date(m.timestamp) = ?1 ORDER BY mp.match_id, mp.team, p.name";
// The CASE sums split one pass over the day's rows into two columns, with 0.0 for a format not
// played. Singles changes of +12.5 and -4.0 and a doubles change of +3.0 give 8.5 and 3.0, and the
// player sorts by 11.5. Grouping by p.id keeps two players of the same name apart. A NULL email
// becomes empty text because DayPerformance holds a plain string.
constexpr const char* kDayPerformance =
    "SELECT p.name, COALESCE(p.email, '') as email, "
    "CAST(COALESCE(SUM(CASE WHEN m.match_type = 'singles' THEN mp.rating_change ELSE 0.0 END), "
    "0.0) AS REAL) as singles_change, "
    "CAST(COALESCE(SUM(CASE WHEN m.match_type = 'doubles' THEN mp.rating_change ELSE 0.0 END), "
    "0.0) AS REAL) as doubles_change "
    "FROM matches m JOIN match_participants mp ON mp.match_id = m.id "
    "JOIN players p ON p.id = mp.player_id WHERE m.id IN (SELECT id FROM matches WHERE timestamp "
    ">= ?1 "
    "AND timestamp < date(?1, '+1 day') UNION ALL SELECT id FROM matches WHERE timestamp NOT GLOB "
    "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]') "
    "AND date(m.timestamp) = ?1 "
    "GROUP BY p.id, p.name ORDER BY singles_change + doubles_change DESC, p.name";
// EXISTS walks the rating index and stops after five players, where a
// DISTINCT over the participants join reads every participant row.
constexpr const char* kTopSingles =
    "SELECT p.name, p.singles_rating FROM players p "
    "WHERE EXISTS (SELECT 1 FROM match_participants mp WHERE mp.player_id = p.id) "
    "ORDER BY p.singles_rating DESC, p.name LIMIT 5";
// The EXISTS test does not look at the match type, so a player with singles matches alone can be
// listed here by their current doubles rating. On a tie for fifth place the earlier name gets in.
constexpr const char* kTopDoubles =
    "SELECT p.name, p.doubles_rating FROM players p "
    "WHERE EXISTS (SELECT 1 FROM match_participants mp WHERE mp.player_id = p.id) "
    "ORDER BY p.doubles_rating DESC, p.name LIMIT 5";
// The five-hour shift touches the shown time and not the choice of day: a match stored as
// 2024-03-02 02:30:00 belongs to 2024-03-02 and shows 21:30. Rows of two matches with the same
// timestamp are mixed by name, so match_id is what tells them apart.
constexpr const char* kSinglesJourney =
    "SELECT m.id, strftime('%H:%M', datetime(m.timestamp, '-5 hours')) as time_str, p.name, "
    "mp.rating_after FROM matches m JOIN match_participants mp ON m.id = mp.match_id "
    "JOIN players p ON mp.player_id = p.id "
    "WHERE m.id IN (SELECT id FROM matches WHERE timestamp >= ?1 "
    "AND timestamp < date(?1, '+1 day') UNION ALL SELECT id FROM matches WHERE timestamp NOT GLOB "
    "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]') "
    "AND date(m.timestamp) = ?1 AND m.match_type = 'singles' ORDER BY m.timestamp, p.name";
// Each participant has a row of their own, so partners appear separately with their own
// rating_after. The type is compared exactly: a match of neither type is in neither journey and
// adds nothing to the sums of kDayPerformance.
constexpr const char* kDoublesJourney =
    "SELECT m.id, strftime('%H:%M', datetime(m.timestamp, '-5 hours')) as time_str, p.name, "
    "mp.rating_after FROM matches m JOIN match_participants mp ON m.id = mp.match_id "
    "JOIN players p ON mp.player_id = p.id "
    "WHERE m.id IN (SELECT id FROM matches WHERE timestamp >= ?1 "
    "AND timestamp < date(?1, '+1 day') UNION ALL SELECT id FROM matches WHERE timestamp NOT GLOB "
    "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]') "
    "AND date(m.timestamp) = ?1 AND m.match_type = 'doubles' ORDER BY m.timestamp, p.name";
// partner_totals is kept by triggers on every write of matches and
// participants, so the all-time figures cost a read of one row per pair
// instead of a pass over every doubles match.
constexpr const char* kPartnerPairs =
    "SELECT t.player1_id, t.player2_id, t.games_together, t.wins_together "
    "FROM partner_totals t WHERE t.games_together > 0";
// Takes every player, partnered or not; the id order allows a lookup by binary search when the
// pairs' ids are turned into names.
constexpr const char* kPartnerNames = "SELECT p.id, p.name FROM players p ORDER BY p.id";
// DISTINCT folds a player's several matches into one row; it compares name and email, so two
// players who share both also become one recipient. Retired players are left out here but keep
// their place in the day's seats and performance.
constexpr const char* kDayRecipients =
    "SELECT DISTINCT p.name, p.email FROM players p "
    "JOIN match_participants mp ON p.id = mp.player_id JOIN matches m ON mp.match_id = m.id "
    "WHERE m.id IN (SELECT id FROM matches WHERE timestamp >= ?1 "
    "AND timestamp < date(?1, '+1 day') UNION ALL SELECT id FROM matches WHERE timestamp NOT GLOB "
    "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]') "
    "AND date(m.timestamp) = ?1 AND p.email IS NOT NULL AND p.email != '' "
    "AND NOT EXISTS (SELECT 1 FROM retired_players r WHERE r.player_id = p.id)";

}  // namespace

// The date is bound once and serves every ?1 in the statement.
db::Result<std::vector<DayMatch>> day_matches(db::ReadSession& db, const std::string& date) {
  return db.fetch_all<DayMatch>(kDayMatches, date);
}

// Seats are ordered by match id while day_matches goes by timestamp first, so the two lists are
// joined by match_id and not by walking them in step.
db::Result<std::vector<DaySeat>> day_seats(db::ReadSession& db, const std::string& date) {
  return db.fetch_all<DaySeat>(kDaySeats, date);
}

db::Result<std::vector<DayPerformance>> day_performance(db::ReadSession& db,
                                                        const std::string& date) {
  return db.fetch_all<DayPerformance>(kDayPerformance, date);
}

// Takes no date: a report on a past day carries the ratings as they are at the time of reading.
db::Result<std::vector<TopRating>> top_singles(db::ReadSession& db) {
  return db.fetch_all<TopRating>(kTopSingles);
}

db::Result<std::vector<TopRating>> top_doubles(db::ReadSession& db) {
  return db.fetch_all<TopRating>(kTopDoubles);
}

db::Result<std::vector<JourneyRow>> singles_journey(db::ReadSession& db, const std::string& date) {
  return db.fetch_all<JourneyRow>(kSinglesJourney, date);
}

db::Result<std::vector<JourneyRow>> doubles_journey(db::ReadSession& db, const std::string& date) {
  return db.fetch_all<JourneyRow>(kDoublesJourney, date);
}

// Pairs carry ids and no names, so both lists are needed and an error in either fails the whole
// piece.
db::Result<PartnerSynergy> partner_synergy(db::ReadSession& db) {
  auto pairs = db.fetch_all<PartnerPair>(kPartnerPairs);
  if (!pairs) return common::Unexpected{pairs.error()};
  auto players = db.fetch_all<PlayerName>(kPartnerNames);
  if (!players) return common::Unexpected{players.error()};
  return PartnerSynergy{std::move(*pairs), std::move(*players)};
}

db::Result<std::vector<DayRecipient>> day_recipients(db::ReadSession& db, const std::string& date) {
  return db.fetch_all<DayRecipient>(kDayRecipients, date);
}

// value_or turns an error into an empty piece, so one failed statement leaves the others intact,
// but a caller cannot tell it from a day without data. No piece depends on another's result.
DailyReport read_daily_report(db::ReadSession& db, const std::string& date) {
  DailyReport r;
  r.matches = day_matches(db, date).value_or({});
  r.seats = day_seats(db, date).value_or({});
  r.performance = day_performance(db, date).value_or({});
  r.top_singles = top_singles(db).value_or({});
  r.top_doubles = top_doubles(db).value_or({});
  r.singles_journey = singles_journey(db, date).value_or({});
  r.doubles_journey = doubles_journey(db, date).value_or({});
  r.synergy = partner_synergy(db).value_or({});
  return r;
}

Partial<DailyReport> read_daily_report(const RequestContext& ctx, db::Pool& pool,
                                       const std::string& date) {
  return read_together(ctx, pool,
                       [&date](db::ReadSession& conn) { return read_daily_report(conn, date); });
}

// Unlike the report's pieces, a failed recipient list fails the whole read, so it is not mistaken
// for a day with nobody to write to.
db::Result<DailyMailing> read_daily_mailing(const RequestContext& ctx, db::Pool& pool,
                                            const std::string& date) {
  auto read = read_together(ctx, pool, [&date](db::ReadSession& conn) -> db::Result<DailyMailing> {
    auto found = day_recipients(conn, date);
    if (!found) return common::Unexpected{found.error()};
    DailyMailing mailing{std::move(*found), {}};
    // Without recipients the report stays default-constructed and its statements are not run.
    if (!mailing.recipients.empty()) mailing.report = read_daily_report(conn, date);
    return mailing;
  });
  if (!read) return common::Unexpected{read.error()};
  // Only the value inside the Partial is handed on; a report piece that failed is simply empty in
  // it.
  return std::move(read->value);
}

db::Result<std::vector<DayRecipient>> read_day_recipients(const RequestContext& ctx, db::Pool& pool,
                                                          const std::string& date) {
  auto read =
      read_alone(ctx, pool, [&date](db::ReadSession& conn) { return day_recipients(conn, date); });
  if (!read) return common::Unexpected{read.error()};
  return std::move(read->value);
}

}  // namespace store
