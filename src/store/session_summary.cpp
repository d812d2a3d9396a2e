#include "store/session_summary.h"

#include <algorithm>
#include <map>

namespace store {

namespace {

constexpr const char* kSessionRecord =
    "SELECT id, start_time, end_time, summary_sent FROM sessions WHERE id = ?";
constexpr const char* kMatchCount = "SELECT COUNT(*) FROM matches WHERE session_id = ?";
constexpr const char* kRecipientsByName =
    "SELECT DISTINCT p.name, p.email FROM players p "
    "JOIN match_participants mp ON p.id = mp.player_id JOIN matches m ON mp.match_id = m.id "
    "WHERE m.session_id = ? AND p.email IS NOT NULL AND p.email != '' ORDER BY p.name";
constexpr const char* kRecipients =
    "SELECT DISTINCT p.name, p.email FROM players p "
    "JOIN match_participants mp ON p.id = mp.player_id JOIN matches m ON mp.match_id = m.id "
    "WHERE m.session_id = ? AND p.email IS NOT NULL AND p.email != ''";
constexpr const char* kSessionMatches =
    "SELECT m.id, m.match_type, strftime('%Y-%m-%d', m.timestamp) as match_date, "
    "m.team1_score, m.team2_score FROM matches m WHERE m.session_id = ? ORDER BY m.timestamp";
constexpr const char* kParticipants =
    "SELECT p.name, mp.team, mp.rating_change FROM match_participants mp "
    "JOIN players p ON mp.player_id = p.id WHERE mp.match_id = ? ORDER BY mp.team, p.name";
constexpr const char* kTopSingles =
    "SELECT name, singles_rating FROM players ORDER BY singles_rating DESC LIMIT 5";
constexpr const char* kTopDoubles =
    "SELECT name, doubles_rating FROM players ORDER BY doubles_rating DESC LIMIT 5";
constexpr const char* kMarkSent = "UPDATE sessions SET summary_sent = 1 WHERE id = ?";

struct MatchRow {
  std::int64_t id;
  std::string match_type;
  std::optional<std::string> match_date;  // NULL for a timestamp strftime cannot read
  std::int32_t team1_score;
  std::int32_t team2_score;
};

}  // namespace

db::Result<std::optional<SessionRecord>> session_record(db::Connection& conn, std::int64_t id) {
  return conn.fetch_optional<SessionRecord>(kSessionRecord, id);
}

db::Result<std::int64_t> session_match_count(db::Connection& conn, std::int64_t id) {
  return conn.fetch_one<std::int64_t>(kMatchCount, id);
}

db::Result<std::vector<SummaryRecipient>> session_recipients(db::Connection& conn, std::int64_t id,
                                                             RecipientOrder order) {
  return conn.fetch_all<SummaryRecipient>(
      order == RecipientOrder::kByName ? kRecipientsByName : kRecipients, id);
}

db::Result<std::vector<SessionMatch>> session_matches(db::Connection& conn, std::int64_t id) {
  auto rows = conn.fetch_all<MatchRow>(kSessionMatches, id);
  if (!rows) return common::Unexpected{rows.error()};
  std::vector<SessionMatch> matches;
  matches.reserve(rows->size());
  for (auto& row : *rows) {
    matches.push_back({
        .id = row.id,
        .match_type = std::move(row.match_type),
        .match_date = std::move(row.match_date).value_or(""),
        .team1_score = row.team1_score,
        .team2_score = row.team2_score,
        .participants = conn.fetch_all<SummaryParticipant>(kParticipants, row.id).value_or({}),
    });
  }
  return matches;
}

std::vector<SessionDay> group_by_day(std::vector<SessionMatch> matches) {
  std::map<std::string, std::vector<SessionMatch>> days;
  for (auto& m : matches) {
    auto& day = days[m.match_date];
    day.push_back(std::move(m));
  }
  std::vector<SessionDay> out;
  out.reserve(days.size());
  for (auto& [date, list] : days) out.push_back({date, std::move(list)});
  return out;
}

db::Result<std::vector<TopPlayer>> top_five_singles(db::Connection& conn) {
  return conn.fetch_all<TopPlayer>(kTopSingles);
}

db::Result<std::vector<TopPlayer>> top_five_doubles(db::Connection& conn) {
  return conn.fetch_all<TopPlayer>(kTopDoubles);
}

db::Result<std::int64_t> mark_summary_sent(db::Connection& conn, std::int64_t id) {
  return conn.execute(kMarkSent, id);
}

}  // namespace store
