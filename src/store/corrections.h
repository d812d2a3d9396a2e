// Correcting a recorded match: its result replaced in place, or the match
// removed, with the later ratings of everyone concerned replayed.
//
// A player's rows of one format form a chain in the order the ratings were
// built in: by match id, then row id (the recorder writes a match and its
// rows in one transaction, so this is row id order for every recorded row;
// a player added to an old match by a correction takes their place at that
// match). A correction re-chains, for each player and format whose
// participation changes, the corrected match's rows and every later row and
// the current rating from the new change: each before is the previous after
// again. Where a chain had a gap (a rating set by hand between two matches,
// or since the last one) the gap is kept, so corrections move ratings by
// differences and never undo a hand edit. Deviations and volatilities stay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/matches.h"
#include "store/players.h"
#include "store/read.h"

namespace store {

// A stored match as the edit form shows it.
struct RecordedMatch {
  std::int64_t id;
  std::string match_type;
  std::int32_t team1_score;
  std::int32_t team2_score;
  std::string timestamp;
  std::vector<std::int64_t> team1;  // player ids in the order their rows were written
  std::vector<std::int64_t> team2;
};

struct MatchEditing {
  std::optional<RecordedMatch> match;  // none for an unknown id
  std::vector<PlayerRatings> players;  // the pickers' list, by name
};

// The match and the players, read together: an error when the match cannot
// be read; a failed player list is empty.
db::Result<Partial<MatchEditing>> match_for_editing(const RequestContext& ctx, db::Pool& pool,
                                                    std::int64_t match_id);

// kRepeated: the form's one-time token was used before (store/form_tokens.h);
// nothing written.
enum class Correction { kDone, kNoSuchMatch, kUnknownPlayer, kRepeated };

// Through the writer queue, in one immediate transaction: the match keeps its id, timestamp and
// session and takes the entry's type and scores; its rows become the
// entry's players with the margin rule's changes; the chains are replayed.
// unknown_player (nothing written) when an entry's player does not exist.
// Any failed statement rolls the whole correction back.
// A non-empty `token` is noted in the same transaction.
db::Result<Correction> correct_match(const RequestContext& ctx, db::Pool& pool,
                                     std::int64_t match_id, const MatchEntry& entry,
                                     std::string_view token = {});

// The same replay as if the match had never been played, then the match
// goes with its rows; its session stays, as after an undo.
db::Result<Correction> remove_match(const RequestContext& ctx, db::Pool& pool,
                                    std::int64_t match_id, std::string_view token = {});

}  // namespace store
