// Matches: recording one with the margin rule, the history list, and
// undoing one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "store/players.h"
#include "store/read.h"

namespace store {

// A result as the organiser enters it. The second players count only in a
// match whose type is exactly "doubles".
struct MatchEntry {
  std::string match_type;
  std::int64_t team1_player1;
  std::optional<std::int64_t> team1_player2;
  std::int64_t team2_player1;
  std::optional<std::int64_t> team2_player2;
  std::int32_t team1_score;
  std::int32_t team2_score;
};

// The players of side `team` (1 or 2) in recording order: the first player,
// then the second when the match is doubles and one was given.
std::vector<std::int64_t> side(const MatchEntry& entry, int team);

// Which insert failed: the answer names it.
enum class RecordingStep { kSession, kMatch };
struct RecordingError {
  RecordingStep step;
  db::Error error;
};

// Through the writer queue, in one immediate transaction: the session row ("Web UI
// Session"), the match row, and per player the rating moved by the margin
// rule and its participant row. Rows the database refuses in the per-player
// writes are passed over (an unknown id reads as a new player and its row is
// refused by the foreign key); any other failure (a full disk, an I/O error)
// rolls the whole recording back and is the error, step `match`. The value
// is the match id. No turn, connection or transaction to be had fails at the
// session step.
common::Expected<std::int64_t, RecordingError> record_match(const RequestContext& ctx,
                                                            db::Pool& pool,
                                                            const MatchEntry& entry);

// What record_match writes, inside the caller's transaction (which it
// neither commits nor rolls back): the same rows by the same rating code.
// With `played_at` (as stored: "YYYY-MM-DD HH:MM:SS", UTC) the match and
// its session carry that time and the session's note is "Imported";
// without, both take the time of the insert, as a recording does.
common::Expected<std::int64_t, RecordingError> record_in(
    db::WriteSession& conn, const MatchEntry& entry,
    const std::optional<std::string>& played_at = std::nullopt);
// record_match guarded by a one-time form token (store/form_tokens.h),
// noted in the same transaction: none, and nothing written, when the token
// was used before. An empty token guards nothing.
common::Expected<std::optional<std::int64_t>, RecordingError> record_match_once(
    const RequestContext& ctx, db::Pool& pool, const MatchEntry& entry, std::string_view token);

// Through the writer queue, in one immediate transaction: the match's players get their ratings of
// its format back as they were before it, and the match goes (its
// participant rows with it). Also succeeds for an unknown id. A refused
// rating write is passed over; any other failure rolls it all back.
db::Result<db::Done> undo_match(const RequestContext& ctx, db::Pool& pool, std::int64_t match_id);

struct ListedMatch {
  std::int64_t id;
  std::string match_type;
  std::int32_t team1_score;
  std::int32_t team2_score;
  std::string timestamp;
};

struct ListedParticipant {
  std::int64_t match_id;
  std::string name;
  std::int32_t team;
  double rating_change;
};

struct MatchHistory {
  std::vector<ListedMatch> matches;             // latest first
  std::vector<ListedParticipant> participants;  // by match id, then row id

  std::span<const ListedParticipant> participants_of(std::int64_t match_id) const;
};

// The 50 latest matches and their participants, read together; a list
// that fails is empty.
Partial<MatchHistory> recent_matches(const RequestContext& ctx, db::Pool& pool);

// A listed match's player with matches of the same format after it (in
// the order the ratings were built): an undo of the match sets the
// player's rating back to before it and so discards their effect.
struct LaterMatches {
  std::int64_t match_id;
  std::string name;
  std::int64_t count;
};

// A page of the history: newest first (equal timestamps by id), 50 at most.
struct HistoryPageQuery {
  std::optional<std::int64_t> before;  // the matches after this one; none: from the newest
  std::optional<std::int64_t> player;  // only the matches this player played in
};
struct HistoryPage {
  MatchHistory history;
  // The `before` of the next older page, when there are older matches.
  std::optional<std::int64_t> older;
  // The page is not the first: `newer` is the `before` of the page just
  // newer, none when that page is the first.
  bool has_newer = false;
  std::optional<std::int64_t> newer;
  std::vector<PlayerRatings> players;  // the filter's choices, by name
  std::vector<LaterMatches> later;     // by match id, then row id; none with a count of 0
};
Partial<HistoryPage> history_page(const RequestContext& ctx, db::Pool& pool,
                                  const HistoryPageQuery& query);

}  // namespace store
