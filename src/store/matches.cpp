#include "store/matches.h"

#include <algorithm>

#include "glicko/rating.h"
#include "store/form_tokens.h"
#include "store/ratings.h"
#include "store/read.h"
#include "store/rules.h"
#include "store/tags.h"

namespace store {

namespace {

constexpr const char* kInsertSession =
    "INSERT INTO sessions (notes) VALUES ('Web UI Session') RETURNING id";
constexpr const char* kInsertMatch =
    "INSERT INTO matches (session_id, match_type, team1_score, team2_score) VALUES (?, ?, ?, ?) "
    "RETURNING id";
constexpr const char* kInsertPlayedSession =
    "INSERT INTO sessions (start_time, notes) VALUES (?, 'Imported') RETURNING id";
constexpr const char* kInsertPlayedMatch =
    "INSERT INTO matches (session_id, match_type, timestamp, team1_score, team2_score) "
    "VALUES (?, ?, ?, ?, ?) RETURNING id";
constexpr const char* kInsertTeam1 =
    "INSERT INTO match_participants (match_id, player_id, team, rating_before, rd_before, "
    "volatility_before, rating_after, rd_after, volatility_after, rating_change) VALUES (?, ?, 1, "
    "?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertTeam2 =
    "INSERT INTO match_participants (match_id, player_id, team, rating_before, rd_before, "
    "volatility_before, rating_after, rd_after, volatility_after, rating_change) VALUES (?, ?, 2, "
    "?, ?, ?, ?, ?, ?, ?)";

constexpr const char* kRecentMatches =
    "SELECT m.id, m.match_type, m.team1_score, m.team2_score, m.timestamp FROM matches m "
    "ORDER BY m.timestamp DESC LIMIT 50";
// The participants of all listed matches in one statement, each match's rows
// in the order a lookup of that match alone returns them (its index on
// match_id keeps equal keys in row id order). The ids come as a JSON array.
constexpr const char* kListedParticipants =
    "SELECT mp.match_id, p.name, mp.team, mp.rating_change FROM match_participants mp "
    "JOIN players p ON mp.player_id = p.id "
    "WHERE mp.match_id IN (SELECT value FROM json_each(?)) ORDER BY mp.match_id, mp.id";
// The history's pages, in the order of idx_matches_timestamp (its entries
// of one timestamp are in id order), so that each page is one range of it.
// An older page's ?1 is its anchor, the last match of the page before it;
// the page just newer starts after the 51st match newer than a page's
// first (none: that page is the first). Each in two forms: for everyone,
// and for the matches of one player (the last ?).
constexpr const char* kFirstHistoryPage =
    "SELECT m.id, m.match_type, m.team1_score, m.team2_score, m.timestamp FROM matches m "
    "ORDER BY m.timestamp DESC, m.id ASC LIMIT 51";
constexpr const char* kFirstPlayerHistoryPage =
    "SELECT m.id, m.match_type, m.team1_score, m.team2_score, m.timestamp FROM matches m "
    "WHERE m.id IN (SELECT match_id FROM match_participants WHERE player_id = ?) "
    "ORDER BY m.timestamp DESC, m.id ASC LIMIT 51";
constexpr const char* kOlderHistoryPage =
    "SELECT m.id, m.match_type, m.team1_score, m.team2_score, m.timestamp FROM matches m "
    "WHERE m.timestamp <= (SELECT timestamp FROM matches WHERE id = ?1) "
    "AND (m.timestamp < (SELECT timestamp FROM matches WHERE id = ?1) OR m.id > ?1) "
    "ORDER BY m.timestamp DESC, m.id ASC LIMIT 51";
constexpr const char* kOlderPlayerHistoryPage =
    "SELECT m.id, m.match_type, m.team1_score, m.team2_score, m.timestamp FROM matches m "
    "WHERE m.timestamp <= (SELECT timestamp FROM matches WHERE id = ?1) "
    "AND (m.timestamp < (SELECT timestamp FROM matches WHERE id = ?1) OR m.id > ?1) "
    "AND m.id IN (SELECT match_id FROM match_participants WHERE player_id = ?2) "
    "ORDER BY m.timestamp DESC, m.id ASC LIMIT 51";
constexpr const char* kNewerAnchor =
    "SELECT m.id FROM matches m "
    "WHERE m.timestamp >= (SELECT timestamp FROM matches WHERE id = ?1) "
    "AND (m.timestamp > (SELECT timestamp FROM matches WHERE id = ?1) OR m.id < ?1) "
    "ORDER BY m.timestamp ASC, m.id DESC LIMIT 1 OFFSET 50";
constexpr const char* kNewerPlayerAnchor =
    "SELECT m.id FROM matches m "
    "WHERE m.timestamp >= (SELECT timestamp FROM matches WHERE id = ?1) "
    "AND (m.timestamp > (SELECT timestamp FROM matches WHERE id = ?1) OR m.id < ?1) "
    "AND m.id IN (SELECT match_id FROM match_participants WHERE player_id = ?2) "
    "ORDER BY m.timestamp ASC, m.id DESC LIMIT 1 OFFSET 50";
constexpr const char* kLaterMatches =
    "SELECT mp.match_id, p.name, COUNT(*) FROM match_participants mp "
    "JOIN matches m ON m.id = mp.match_id JOIN players p ON p.id = mp.player_id "
    "JOIN match_participants later ON later.player_id = mp.player_id "
    "AND later.match_id > mp.match_id "
    "JOIN matches lm ON lm.id = later.match_id "
    "AND (lm.match_type = 'doubles') = (m.match_type = 'doubles') "
    "WHERE mp.match_id IN (SELECT value FROM json_each(?)) "
    "GROUP BY mp.id ORDER BY mp.match_id, mp.id";
constexpr std::size_t kHistoryPageSize = 50;
constexpr const char* kDeletionParticipants =
    "SELECT mp.player_id, m.match_type, mp.rating_before, mp.rating_after "
    "FROM match_participants mp JOIN matches m ON mp.match_id = m.id WHERE mp.match_id = ?";
constexpr const char* kDeleteMatch = "DELETE FROM matches WHERE id = ?";
// The UTC date the daily report files a match under.
constexpr const char* kMatchDay = "SELECT date(timestamp), session_id FROM matches WHERE id = ?";

struct MatchDay {
  std::optional<std::string> date;
  std::optional<std::int64_t> session_id;
};

// What a match's going or coming touches besides its players' rows.
db::Result<db::Done> touched_match(db::WriteSession& conn, std::int64_t match_id) {
  auto day = conn.fetch_optional<MatchDay>(kMatchDay, match_id);
  if (!day) return common::Unexpected{day.error()};
  conn.touched(std::string(tags::kMatches));
  if (!*day) return db::Done{};
  const auto& [date, session_id] = **day;
  if (date) {
    conn.touched(tags::day(*date));
  } else {
    conn.touched_everything();  // a timestamp the daily pages cannot place
  }
  if (session_id) conn.touched(tags::session(*session_id));
  return db::Done{};
}

void touched_player(db::WriteSession& conn, std::int64_t id) {
  conn.touched(tags::player(id));
  conn.touched(tags::player_matches(id));
}

struct DeletionParticipant {
  std::int64_t player_id;
  std::string match_type;
  double rating_before;
  double rating_after;  // read with the row, not needed to undo it
};

// Moves one player's rating of the match's format and stores the participant
// row. A row the database refuses (an unknown player's foreign key) is
// passed over; any other failure ends the recording (see record_match).
db::Result<db::Done> rate_player(db::WriteSession& conn, bool doubles, const char* insert,
                                 std::int64_t match_id, std::int64_t player_id, double change) {
  auto stored = read_rating(conn, player_id, doubles);
  if (!stored && !stored.error().row_refused()) return common::Unexpected{stored.error()};
  auto before =
      std::move(stored).value_or(std::nullopt).value_or(glicko::GlickoRating::new_player());
  double after = before.rating + change;
  if (auto moved = write_rating(conn, player_id, doubles, after);
      !moved && !moved.error().row_refused()) {
    return common::Unexpected{moved.error()};
  }
  if (auto row = conn.execute(insert, match_id, player_id, before.rating, before.rd,
                              before.volatility, after, before.rd, before.volatility, change);
      !row && !row.error().row_refused()) {
    return common::Unexpected{row.error()};
  }
  return db::Done{};
}

common::Unexpected<RecordingError> failed(RecordingStep step, db::Error error) {
  return {RecordingError{step, std::move(error)}};
}

}  // namespace

std::vector<std::int64_t> side(const MatchEntry& entry, int team) {
  bool doubles = is_doubles(entry.match_type);
  const auto& second = team == 1 ? entry.team1_player2 : entry.team2_player2;
  std::vector<std::int64_t> ids{team == 1 ? entry.team1_player1 : entry.team2_player1};
  if (doubles && second) ids.push_back(*second);
  return ids;
}

common::Expected<std::int64_t, RecordingError> record_match(const RequestContext& ctx,
                                                            db::Pool& pool,
                                                            const MatchEntry& entry) {
  auto recorded = record_match_once(ctx, pool, entry, {});
  if (!recorded) return common::Unexpected{std::move(recorded.error())};
  return **recorded;  // without a token there is no repeat
}

common::Expected<std::optional<std::int64_t>, RecordingError> record_match_once(
    const RequestContext& ctx, db::Pool& pool, const MatchEntry& entry, std::string_view token) {
  // One immediate transaction: concurrent recordings that share a player
  // queue for the write lock instead of losing each other's
  // read-modify-write, and a failed match insert leaves no orphan session.
  // Recordings that wait meanwhile share it (each in a savepoint, the
  // token's note with it) and its one journal sync.
  std::optional<std::int64_t> recorded;
  RecordingStep step = RecordingStep::kSession;
  auto done = pool.write_grouped(ctx, [&](db::WriteSession& conn) -> db::Result<db::Done> {
    step = RecordingStep::kSession;
    auto use = use_form_token(conn, token);
    if (!use) return common::Unexpected{use.error()};
    if (*use == TokenUse::kRepeated) return db::Done{};
    auto match_id = record_in(conn, entry);
    if (!match_id) {
      step = match_id.error().step;
      return common::Unexpected{std::move(match_id.error().error)};
    }
    step = RecordingStep::kMatch;
    recorded = *match_id;
    return db::Done{};
  });
  // A failure of the group after this recording went through (another's
  // full disk, the COMMIT) is one of the match step's.
  if (!done) return failed(step, done.error());
  return recorded;
}

common::Expected<std::int64_t, RecordingError> record_in(
    db::WriteSession& conn, const MatchEntry& entry, const std::optional<std::string>& played_at) {
  auto session_id = played_at ? conn.fetch_one<std::int64_t>(kInsertPlayedSession, *played_at)
                              : conn.fetch_one<std::int64_t>(kInsertSession);
  if (!session_id) return failed(RecordingStep::kSession, session_id.error());
  auto match_id =
      played_at ? conn.fetch_one<std::int64_t>(kInsertPlayedMatch, *session_id, entry.match_type,
                                               *played_at, entry.team1_score, entry.team2_score)
                : conn.fetch_one<std::int64_t>(kInsertMatch, *session_id, entry.match_type,
                                               entry.team1_score, entry.team2_score);
  if (!match_id) return failed(RecordingStep::kMatch, match_id.error());
  conn.touched(std::string(tags::kSessions));
  conn.touched(std::string(tags::kPlayers));
  if (auto touched = touched_match(conn, *match_id); !touched) {
    return failed(RecordingStep::kMatch, touched.error());
  }

  bool doubles = is_doubles(entry.match_type);
  double rating = rating_step(entry.team1_score, entry.team2_score);
  double team1_change = team_won(1, entry.team1_score, entry.team2_score) ? rating : -rating;
  for (int team : {1, 2}) {
    for (auto id : side(entry, team)) {
      touched_player(conn, id);
      auto rated = rate_player(conn, doubles, team == 1 ? kInsertTeam1 : kInsertTeam2, *match_id,
                               id, team == 1 ? team1_change : -team1_change);
      if (!rated) return failed(RecordingStep::kMatch, rated.error());
    }
  }
  return *match_id;
}

db::Result<db::Done> undo_match(const RequestContext& ctx, db::Pool& pool, std::int64_t match_id) {
  // The ratings are set back and the match goes together or not at all, and
  // no recording interleaves with the undo.
  auto session = pool.acquire_writer(ctx);
  if (!session) return common::Unexpected{session.error()};
  db::WriteSession& conn = *session;
  auto participants = conn.fetch_all<DeletionParticipant>(kDeletionParticipants, match_id);
  if (!participants) return common::Unexpected{participants.error()};
  if (auto touched = touched_match(conn, match_id); !touched) return touched;
  conn.touched(std::string(tags::kPlayers));
  for (const auto& p : *participants) {
    touched_player(conn, p.player_id);
    // A refused rating is passed over; a failure of the database is not, or
    // the match would go with some ratings left as it made them.
    if (auto set_back = write_rating(conn, p.player_id, is_doubles(p.match_type), p.rating_before);
        !set_back && !set_back.error().row_refused()) {
      return common::Unexpected{set_back.error()};
    }
  }
  if (auto deleted = conn.execute(kDeleteMatch, match_id); !deleted) {
    return common::Unexpected{deleted.error()};
  }
  return conn.commit();
}

std::span<const ListedParticipant> MatchHistory::participants_of(std::int64_t match_id) const {
  // (std::ranges::equal_range's subrange does not compile with clang 14 and
  // libstdc++ 12, and the tree must build with both.)
  auto first = std::partition_point(participants.begin(), participants.end(),
                                    [&](const auto& p) { return p.match_id < match_id; });
  auto last = std::partition_point(first, participants.end(),
                                   [&](const auto& p) { return p.match_id == match_id; });
  return {first, last};
}

namespace {

// The ids as a JSON array.
std::string id_list(const std::vector<ListedMatch>& matches) {
  std::string ids = "[";
  for (const auto& m : matches) {
    if (ids.size() > 1) ids += ',';
    ids += std::to_string(m.id);
  }
  ids += ']';
  return ids;
}

}  // namespace

Partial<HistoryPage> history_page(const RequestContext& ctx, db::Pool& pool,
                                  const HistoryPageQuery& query) {
  return read_together(ctx, pool, [&](db::ReadSession& conn) {
    HistoryPage page;
    auto& matches = page.history.matches;
    db::Result<std::vector<ListedMatch>> read = std::vector<ListedMatch>{};
    if (query.before && query.player) {
      read = conn.fetch_all<ListedMatch>(kOlderPlayerHistoryPage, *query.before, *query.player);
    } else if (query.before) {
      read = conn.fetch_all<ListedMatch>(kOlderHistoryPage, *query.before);
    } else if (query.player) {
      read = conn.fetch_all<ListedMatch>(kFirstPlayerHistoryPage, *query.player);
    } else {
      read = conn.fetch_all<ListedMatch>(kFirstHistoryPage);
    }
    matches = std::move(read).value_or({});
    page.players = player_ratings(conn).value_or({});
    if (matches.size() > kHistoryPageSize) {
      matches.resize(kHistoryPageSize);
      page.older = matches.back().id;
    }
    if (query.before) {
      page.has_newer = true;
      // From the anchor itself when this page is empty (an anchor of the
      // last page, or one that was removed meanwhile).
      const auto from = matches.empty() ? *query.before : matches.front().id;
      auto anchor = query.player
                        ? conn.fetch_optional<std::int64_t>(kNewerPlayerAnchor, from, *query.player)
                        : conn.fetch_optional<std::int64_t>(kNewerAnchor, from);
      page.newer = std::move(anchor).value_or(std::nullopt);
    }
    const auto ids = id_list(matches);
    page.history.participants =
        conn.fetch_all<ListedParticipant>(kListedParticipants, ids).value_or({});
    page.later = conn.fetch_all<LaterMatches>(kLaterMatches, ids).value_or({});
    return page;
  });
}

Partial<MatchHistory> recent_matches(const RequestContext& ctx, db::Pool& pool) {
  return read_together(ctx, pool, [](db::ReadSession& conn) {
    MatchHistory history;
    history.matches = conn.fetch_all<ListedMatch>(kRecentMatches).value_or({});
    std::string ids = "[";
    for (const auto& m : history.matches) {
      if (ids.size() > 1) ids += ',';
      ids += std::to_string(m.id);
    }
    ids += ']';
    history.participants = conn.fetch_all<ListedParticipant>(kListedParticipants, ids).value_or({});
    return history;
  });
}

}  // namespace store
