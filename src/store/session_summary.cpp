/*
 * Gathers what a session's summary needs: its matches by day, the five best of each format and the
 * players who can be mailed. Small readers each work on a session the caller holds, and the
 * preview and the mailing combine them inside one read_together, so their parts belong to one read
 * transaction. Marking the summary as sent is a separate write that none of the reads makes, so
 * the caller has to ask for it.
 */
#include "store/session_summary.h"

#include <algorithm>
#include <map>

#include "store/tags.h"

namespace store {

namespace {

constexpr const char* kSessionRecord =
    "SELECT id, start_time, end_time, summary_sent FROM sessions WHERE id = ?";
constexpr const char* kMatchCount = "SELECT COUNT(*) FROM matches WHERE session_id = ?";
// DISTINCT lists a player once however many matches they played in the session. It works on name
// and address together, so two players who share both become one recipient.
constexpr const char* kRecipientsByName =
    "SELECT DISTINCT p.name, p.email FROM players p "
    "JOIN match_participants mp ON p.id = mp.player_id JOIN matches m ON mp.match_id = m.id "
    "WHERE m.session_id = ? AND p.email IS NOT NULL AND p.email != '' "
    "AND NOT EXISTS (SELECT 1 FROM retired_players r WHERE r.player_id = p.id) ORDER BY p.name";
constexpr const char* kRecipients =
    "SELECT DISTINCT p.name, p.email FROM players p "
    "JOIN match_participants mp ON p.id = mp.player_id JOIN matches m ON mp.match_id = m.id "
    "WHERE m.session_id = ? AND p.email IS NOT NULL AND p.email != '' "
    "AND NOT EXISTS (SELECT 1 FROM retired_players r WHERE r.player_id = p.id)";
constexpr const char* kSessionMatches =
    "SELECT m.id, m.match_type, strftime('%Y-%m-%d', m.timestamp) as match_date, "
    "m.team1_score, m.team2_score FROM matches m WHERE m.session_id = ? ORDER BY m.timestamp";
constexpr const char* kParticipants =
    "SELECT p.name, mp.team, mp.rating_change FROM match_participants mp "
    "JOIN players p ON mp.player_id = p.id WHERE mp.match_id = ? ORDER BY mp.team, p.name";
// Present ratings over the whole players table, not only of those who played in the session.
constexpr const char* kTopSingles =
    "SELECT name, singles_rating FROM players ORDER BY singles_rating DESC LIMIT 5";
constexpr const char* kTopDoubles =
    "SELECT name, doubles_rating FROM players ORDER BY doubles_rating DESC LIMIT 5";
constexpr const char* kMarkSent = "UPDATE sessions SET summary_sent = 1 WHERE id = ?";

// The fields stand in the order of the columns that kSessionMatches selects; change the two
// together.
struct MatchRow {
  std::int64_t id;
  std::string match_type;
  std::optional<std::string> match_date;  // NULL for a timestamp strftime cannot read
  std::int32_t team1_score;
  std::int32_t team2_score;
};

}  // namespace

db::Result<std::optional<SessionRecord>> session_record(db::ReadSession& conn, std::int64_t id) {
  return conn.fetch_optional<SessionRecord>(kSessionRecord, id);
}

db::Result<std::int64_t> session_match_count(db::ReadSession& conn, std::int64_t id) {
  return conn.fetch_one<std::int64_t>(kMatchCount, id);
}

db::Result<std::vector<SummaryRecipient>> session_recipients(db::ReadSession& conn, std::int64_t id,
                                                             RecipientOrder order) {
  return conn.fetch_all<SummaryRecipient>(
      order == RecipientOrder::kByName ? kRecipientsByName : kRecipients, id);
}

db::Result<std::vector<SessionMatch>> session_matches(db::ReadSession& conn, std::int64_t id) {
  // The matches are all fetched first, then the participants with one statement per match. Failing
  // to read the matches is an error, while a failed participants read only leaves that match with
  // an empty list.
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
  // The map sorts the days by their text, which is date order for YYYY-MM-DD, and an empty date
  // comes first. Matches dated 2024-05-02, 2024-05-01 and 2024-05-02 give two days: the first with
  // one match, the second with two in the order they came.
  std::map<std::string, std::vector<SessionMatch>> days;
  for (auto& m : matches) {
    // Look the day up before moving the match, because the move may empty the match_date used as
    // the key.
    auto& day = days[m.match_date];
    day.push_back(std::move(m));
  }
  std::vector<SessionDay> out;
  out.reserve(days.size());
  for (auto& [date, list] : days) out.push_back({date, std::move(list)});
  return out;
}

db::Result<std::vector<TopPlayer>> top_five_singles(db::ReadSession& conn) {
  return conn.fetch_all<TopPlayer>(kTopSingles);
}

db::Result<std::vector<TopPlayer>> top_five_doubles(db::ReadSession& conn) {
  return conn.fetch_all<TopPlayer>(kTopDoubles);
}

// Each part falls back to an empty list on its own, so one failed statement does not cost the
// others.
SessionSummary read_session_summary(db::ReadSession& conn, std::int64_t id) {
  return {
      .days = group_by_day(session_matches(conn, id).value_or({})),
      .singles = top_five_singles(conn).value_or({}),
      .doubles = top_five_doubles(conn).value_or({}),
  };
}

db::Result<Partial<std::optional<SessionPreview>>> read_session_preview(const RequestContext& ctx,
                                                                        db::Pool& pool,
                                                                        std::int64_t id) {
  return read_together(
      ctx, pool, [id](db::ReadSession& conn) -> db::Result<std::optional<SessionPreview>> {
        auto record = session_record(conn, id);
        if (!record) return common::Unexpected{record.error()};
        // An unknown session is an answer without a value, not an error. Once the session is
        // found, a later failure only leaves its part 0 or empty.
        if (!*record) return std::optional<SessionPreview>();
        return std::optional<SessionPreview>(SessionPreview{
            .session = std::move(**record),
            .match_count = session_match_count(conn, id).value_or(0),
            .recipients = session_recipients(conn, id, RecipientOrder::kByName).value_or({}),
            .summary = read_session_summary(conn, id),
        });
      });
}

db::Result<SessionMailing> read_session_mailing(const RequestContext& ctx, db::Pool& pool,
                                                std::int64_t id) {
  auto read = read_together(ctx, pool, [id](db::ReadSession& conn) -> db::Result<SessionMailing> {
    auto rows = session_recipients(conn, id, RecipientOrder::kAsStored);
    // Here a failed recipient list is an error, unlike in the preview, so that it cannot pass for
    // a session with nobody to mail.
    if (!rows) return common::Unexpected{rows.error()};
    SessionMailing mailing{std::move(*rows), {}};
    // The summary is read only when there is someone to send it to; with no recipients it stays
    // empty, which says nothing about the session's matches.
    if (!mailing.recipients.empty()) mailing.summary = read_session_summary(conn, id);
    return mailing;
  });
  if (!read) return common::Unexpected{read.error()};
  return std::move(read->value);
}

db::Result<std::vector<SummaryRecipient>> read_session_recipients(const RequestContext& ctx,
                                                                  db::Pool& pool, std::int64_t id) {
  // A single statement, so read_alone is enough. The order is the one the mailing uses, not sorted
  // by name.
  auto read = read_alone(ctx, pool, [id](db::ReadSession& conn) {
    return session_recipients(conn, id, RecipientOrder::kAsStored);
  });
  if (!read) return common::Unexpected{read.error()};
  return std::move(read->value);
}

db::Result<db::Done> mark_summary_sent(const RequestContext& ctx, db::Pool& pool, std::int64_t id) {
  auto conn = pool.acquire_writer(ctx);
  if (!conn) return common::Unexpected{conn.error()};
  // The number of changed rows is not looked at: an unknown id, or a session already marked, goes
  // on to the commit like any other.
  if (auto marked = conn->execute(kMarkSent, id); !marked) {
    return common::Unexpected{marked.error()};
  }
  // Both tags, the one for sessions in general and this session's own, are given to the writer
  // before its commit, which is the last step here.
  conn->touched(std::string(tags::kSessions));
  conn->touched(tags::session(id));
  return conn->commit();
}

}  // namespace store
