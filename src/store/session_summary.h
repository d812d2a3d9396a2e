// What a session's summary is made of: the session, its recipients, its
// matches with their players, and the top five of each format.
//
// The pieces run their fixed statements in the read session they are given;
// the entry points read them all in one read, whose lease is back before the
// caller builds or mails anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/read.h"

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

db::Result<std::optional<SessionRecord>> session_record(db::ReadSession& conn, std::int64_t id);
db::Result<std::int64_t> session_match_count(db::ReadSession& conn, std::int64_t id);
// The distinct (name, email) pairs of the session's players who have an
// address: by name for the preview, in the database's order for the send.
db::Result<std::vector<SummaryRecipient>> session_recipients(db::ReadSession& conn, std::int64_t id,
                                                             RecipientOrder order);
// The session's matches by timestamp, each with its participants; a failed
// participants lookup leaves that match without players.
db::Result<std::vector<SessionMatch>> session_matches(db::ReadSession& conn, std::int64_t id);
// Days in ascending date order, each keeping the order of `matches`.
std::vector<SessionDay> group_by_day(std::vector<SessionMatch> matches);
// All players, played or not, best first.
db::Result<std::vector<TopPlayer>> top_five_singles(db::ReadSession& conn);
db::Result<std::vector<TopPlayer>> top_five_doubles(db::ReadSession& conn);

// Everything the summary shows beside the session itself; a piece that
// fails is empty.
struct SessionSummary {
  std::vector<SessionDay> days;
  std::vector<TopPlayer> singles;
  std::vector<TopPlayer> doubles;
};
SessionSummary read_session_summary(db::ReadSession& conn, std::int64_t id);

struct SessionPreview {
  SessionRecord session;
  std::int64_t match_count;                  // 0 when the count fails
  std::vector<SummaryRecipient> recipients;  // by name; empty when they fail
  SessionSummary summary;
};
// None for an unknown session; an error when the session cannot be read.
db::Result<Partial<std::optional<SessionPreview>>> read_session_preview(const RequestContext& ctx,
                                                                        db::Pool& pool,
                                                                        std::int64_t id);

struct SessionMailing {
  std::vector<SummaryRecipient> recipients;  // in the database's order
  SessionSummary summary;                    // read only when there are recipients
};
// An error when the recipients cannot be read.
db::Result<SessionMailing> read_session_mailing(const RequestContext& ctx, db::Pool& pool,
                                                std::int64_t id);
// The recipients alone, in the database's order, for a send that is turned away.
db::Result<std::vector<SummaryRecipient>> read_session_recipients(const RequestContext& ctx,
                                                                  db::Pool& pool, std::int64_t id);

// Through the writer queue.
db::Result<db::Done> mark_summary_sent(const RequestContext& ctx, db::Pool& pool, std::int64_t id);

}  // namespace store
