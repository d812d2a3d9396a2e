// The figures of one day of play, shared by the daily page, the public daily
// page and the daily e-mail. Reads only.
//
// The day is the UTC calendar date of the stored timestamps, given as text
// and used unchanged: a text that is not a date selects nothing. Times are
// the stored time shifted five hours back, "HH:MM".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/read.h"

namespace store {

struct DayMatch {
  std::int64_t id;
  std::string match_type;  // "singles" or "doubles"
  std::int32_t team1_score;
  std::int32_t team2_score;
  std::string match_time;  // "HH:MM", five hours before the stored UTC time
};

// One participant of a day match; a match's seats come by team, then name.
struct DaySeat {
  std::int64_t match_id;
  std::string name;
  std::int32_t team;
  double rating_change;  // read, not shown
};

struct DayPerformance {
  std::string name;
  std::string email;  // empty when the player has none
  double singles_change;
  double doubles_change;
};

// A current rating of a player with at least one match ever.
struct TopRating {
  std::string name;
  double rating;
};

// The rating after one match of the day, per player.
struct JourneyRow {
  std::int64_t match_id;
  std::string time_str;
  std::string name;
  double rating_after;
};

// All-time doubles partners, by player id: player1 has the lower id.
struct PartnerPair {
  std::int64_t player1_id;
  std::int64_t player2_id;
  std::int64_t games_together;
  std::int64_t wins_together;
};
struct PlayerName {
  std::int64_t id;
  std::string name;
};
// The pairs who partnered at least once, and every player's name, by id. A
// reader leaves out a pair whose player has no name, as a join would (with
// foreign keys on, a deleted player's pairs are at zero and not listed).
struct PartnerSynergy {
  std::vector<PartnerPair> pairs;
  std::vector<PlayerName> players;
};

struct DayRecipient {
  std::string name;
  std::string email;
};

// Each piece with its own statement; all take the session of one read.
db::Result<std::vector<DayMatch>> day_matches(db::ReadSession& db, const std::string& date);
// The participants of all the day's matches, by match id, team and name.
db::Result<std::vector<DaySeat>> day_seats(db::ReadSession& db, const std::string& date);
// Best day first (largest sum of both changes); equal sums by name.
db::Result<std::vector<DayPerformance>> day_performance(db::ReadSession& db,
                                                        const std::string& date);
db::Result<std::vector<TopRating>> top_singles(db::ReadSession& db);
db::Result<std::vector<TopRating>> top_doubles(db::ReadSession& db);
// In match order (timestamp), then by name.
db::Result<std::vector<JourneyRow>> singles_journey(db::ReadSession& db, const std::string& date);
db::Result<std::vector<JourneyRow>> doubles_journey(db::ReadSession& db, const std::string& date);
// One pair per two partners; no defined order. Ids keep the rows small:
// there can be a row for nearly every pair of players.
db::Result<PartnerSynergy> partner_synergy(db::ReadSession& db);
// The day's players with an address, each once, in no defined order.
db::Result<std::vector<DayRecipient>> day_recipients(db::ReadSession& db, const std::string& date);

// Every piece of the day; a piece whose statement fails (or a pool that
// lends nothing) is empty. In a session the pieces run in the caller's
// read (as a sender reads its recipients in the same one); from the pool,
// through one read of their own.
struct DailyReport {
  std::vector<DayMatch> matches;
  std::vector<DaySeat> seats;
  std::vector<DayPerformance> performance;
  std::vector<TopRating> top_singles;
  std::vector<TopRating> top_doubles;
  std::vector<JourneyRow> singles_journey;
  std::vector<JourneyRow> doubles_journey;
  PartnerSynergy synergy;
};
DailyReport read_daily_report(db::ReadSession& db, const std::string& date);
Partial<DailyReport> read_daily_report(const RequestContext& ctx, db::Pool& pool,
                                       const std::string& date);

// What the daily e-mail needs, read together: the day's recipients (an
// error when they cannot be read) and, when there are any, the report.
struct DailyMailing {
  std::vector<DayRecipient> recipients;
  DailyReport report;
};
db::Result<DailyMailing> read_daily_mailing(const RequestContext& ctx, db::Pool& pool,
                                            const std::string& date);
// The day's recipients alone, for a send that is turned away.
db::Result<std::vector<DayRecipient>> read_day_recipients(const RequestContext& ctx, db::Pool& pool,
                                                          const std::string& date);

}  // namespace store
