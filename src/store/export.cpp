/*
 * Streams players, participants, standings and matches to a caller's callback row by row instead
 * of gathering them in a list. The exports share one helper that runs a fixed statement in its own
 * read and reports whether it succeeded. Matches take one more step: their joined rows, one per
 * seat, are folded into one object per match, which depends on the statement's order.
 */
#include "store/export.h"

namespace store {

namespace {

// The start is the rating_before of the first participant row of the
// format in recording order (the ledger's order).
constexpr const char* kPlayers =
    "SELECT p.id, p.name, p.email, "
    "COALESCE((SELECT mp.rating_before FROM match_participants mp JOIN matches m ON m.id = "
    "mp.match_id WHERE mp.player_id = p.id AND m.match_type <> 'doubles' "
    "ORDER BY mp.match_id, mp.id LIMIT 1), p.singles_rating), "
    "COALESCE((SELECT mp.rating_before FROM match_participants mp JOIN matches m ON m.id = "
    "mp.match_id WHERE mp.player_id = p.id AND m.match_type = 'doubles' "
    "ORDER BY mp.match_id, mp.id LIMIT 1), p.doubles_rating), "
    "p.singles_rating, p.singles_rd, p.singles_volatility, p.doubles_rating, p.doubles_rd, "
    "p.doubles_volatility, p.created_at FROM players p ORDER BY p.id";

// A match without participant rows still comes, once, with NULL seats.
constexpr const char* kMatches =
    "SELECT m.id, m.timestamp, m.match_type, m.team1_score, m.team2_score, mp.player_id, "
    "p.name, mp.team FROM matches m LEFT JOIN match_participants mp ON mp.match_id = m.id "
    "LEFT JOIN players p ON p.id = mp.player_id ORDER BY m.id, mp.id";

// Same order as the ledger, match id then row id, so a player's rows of one format follow each
// other as their ratings were built.
constexpr const char* kParticipants =
    "SELECT mp.match_id, m.timestamp, m.match_type, mp.player_id, p.name, mp.team, "
    "mp.rating_before, mp.rd_before, mp.volatility_before, mp.rating_after, mp.rd_after, "
    "mp.volatility_after, mp.rating_change FROM match_participants mp "
    "JOIN matches m ON m.id = mp.match_id JOIN players p ON p.id = mp.player_id "
    "ORDER BY mp.match_id, mp.id";

// The count is a subquery, so a player without matches stays in the list with 0. Any type other
// than doubles counts as singles, as in kPlayers.
constexpr const char* kSinglesStandings =
    "SELECT p.id, p.name, p.singles_rating, p.singles_rd, (SELECT COUNT(*) FROM "
    "match_participants mp JOIN matches m ON m.id = mp.match_id WHERE mp.player_id = p.id AND "
    "m.match_type <> 'doubles') FROM players p ORDER BY p.singles_rating DESC, p.name";
constexpr const char* kDoublesStandings =
    "SELECT p.id, p.name, p.doubles_rating, p.doubles_rd, (SELECT COUNT(*) FROM "
    "match_participants mp JOIN matches m ON m.id = mp.match_id WHERE mp.player_id = p.id AND "
    "m.match_type = 'doubles') FROM players p ORDER BY p.doubles_rating DESC, p.name";

// The last three fields are optional because the outer joins of kMatches yield NULL for a match
// without participants.
struct MatchSeatRow {
  std::int64_t id;
  std::string timestamp;
  std::string match_type;
  std::int32_t team1_score;
  std::int32_t team2_score;
  std::optional<std::int64_t> player_id;
  std::optional<std::string> name;
  std::optional<std::int32_t> team;
};

// The value is false when the statement fails, and rows may have reached the callback before that.
template <class Row, class F>
Partial<bool> each_row(const RequestContext& ctx, db::Pool& pool, const char* sql, F each) {
  return read_together(
      ctx, pool, [&](db::ReadSession& conn) { return conn.for_each_row<Row>(sql, each).ok(); });
}

}  // namespace

Partial<bool> export_players(const RequestContext& ctx, db::Pool& pool,
                             const std::function<void(const ExportedPlayer&)>& each) {
  return each_row<ExportedPlayer>(ctx, pool, kPlayers, each);
}

Partial<bool> export_participants(const RequestContext& ctx, db::Pool& pool,
                                  const std::function<void(const ExportedParticipant&)>& each) {
  return each_row<ExportedParticipant>(ctx, pool, kParticipants, each);
}

Partial<bool> export_standings(const RequestContext& ctx, db::Pool& pool, bool doubles,
                               const std::function<void(const StandingRow&)>& each) {
  return each_row<StandingRow>(ctx, pool, doubles ? kDoublesStandings : kSinglesStandings, each);
}

Partial<bool> export_matches(const RequestContext& ctx, db::Pool& pool,
                             const std::function<void(const ExportedMatch&)>& each) {
  // The seats of one match come together: it is handed over when the
  // next begins, and the last at the end.
  std::optional<ExportedMatch> current;
  // Captures current by reference, so the state is shared even though each_row takes its callback
  // by value. Rows for match 7 team 1, match 7 team 2 and match 8 without a seat hand over match 7
  // with one player a side when the third row arrives; match 8 is left for the end. Were the rows
  // not ordered by match id, a match would be handed over in pieces.
  auto fold = [&](const MatchSeatRow& row) {
    if (!current || current->id != row.id) {
      if (current) each(*current);
      current = ExportedMatch{
          row.id, row.timestamp, row.match_type, row.team1_score, row.team2_score, {}, {}};
    }
    if (row.player_id && row.team) {
      // Any team number other than 1 goes to team2.
      auto& side = *row.team == 1 ? current->team1 : current->team2;
      side.push_back({*row.player_id, row.name.value_or("")});
    }
  };
  auto read = each_row<MatchSeatRow>(ctx, pool, kMatches, fold);
  // Nothing follows the last match to push it out, so it is handed over here, after the read; with
  // no rows at all the callback is never called.
  if (current) each(*current);
  return read;
}

}  // namespace store
