// What a session's summary is made of: the session, its recipients, its
// matches with their players, and the top five of each format.
//
// Each function runs its fixed statements on the connection it is given, so
// that a caller can read them all on one lease and return it before it
// builds or mails anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"

namespace store {

struct SessionRecord {
  std::int64_t id;
  std::string start_time;
  std::optional<std::string> end_time;  // NULL while in progress
  std::int32_t summary_sent;
};

struct SummaryRecipient {
  std::string name;
  std::string email;
};

struct SummaryParticipant {
  std::string name;
  std::int32_t team;
  double rating_change;  // read with the row, shown nowhere in the summary
};

struct SessionMatch {
  std::int64_t id;
  std::string match_type;
  std::string match_date;  // UTC calendar date, "%Y-%m-%d"
  std::int32_t team1_score;
  std::int32_t team2_score;
  std::vector<SummaryParticipant> participants;  // by team, then name
};

// A day's matches in stored-timestamp order.
struct SessionDay {
  std::string date;
  std::vector<SessionMatch> matches;
};

struct TopPlayer {
  std::string name;
  double rating;
};

enum class RecipientOrder { kByName, kAsStored };

db::Result<std::optional<SessionRecord>> session_record(db::Connection& conn, std::int64_t id);
db::Result<std::int64_t> session_match_count(db::Connection& conn, std::int64_t id);
// The distinct (name, email) pairs of the session's players who have an
// address: by name for the preview, in the database's order for the send.
db::Result<std::vector<SummaryRecipient>> session_recipients(db::Connection& conn, std::int64_t id,
                                                             RecipientOrder order);
// The session's matches by timestamp, each with its participants; a failed
// participants lookup leaves that match without players.
db::Result<std::vector<SessionMatch>> session_matches(db::Connection& conn, std::int64_t id);
// Days in ascending date order, each keeping the order of `matches`.
std::vector<SessionDay> group_by_day(std::vector<SessionMatch> matches);
// All players, played or not, best first.
db::Result<std::vector<TopPlayer>> top_five_singles(db::Connection& conn);
db::Result<std::vector<TopPlayer>> top_five_doubles(db::Connection& conn);

db::Result<std::int64_t> mark_summary_sent(db::Connection& conn, std::int64_t id);

}  // namespace store
