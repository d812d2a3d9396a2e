#include "store/corrections.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "glicko/rating.h"
#include "store/form_tokens.h"
#include "store/players.h"
#include "store/ratings.h"
#include "store/read.h"
#include "store/rules.h"

namespace store {

namespace {

constexpr const char* kMatchRow =
    "SELECT id, match_type, team1_score, team2_score, timestamp FROM matches WHERE id = ?";
constexpr const char* kMatchSeats =
    "SELECT player_id, team FROM match_participants WHERE match_id = ? ORDER BY id";

constexpr const char* kMatchType = "SELECT match_type FROM matches WHERE id = ?";
constexpr const char* kMatchRows =
    "SELECT id, player_id, team, rating_before, rd_before, volatility_before, rating_after, "
    "rating_change FROM match_participants WHERE match_id = ? ORDER BY id";
// A player's rows of one format after a match, in chain order: one range of
// the index on (player_id, match_id), which holds them in that order.
constexpr const char* kLaterSingles =
    "SELECT mp.id, mp.rating_before, mp.rating_after, mp.rating_change FROM match_participants mp "
    "JOIN matches m ON m.id = mp.match_id WHERE mp.player_id = ? AND mp.match_id > ? "
    "AND m.match_type <> 'doubles' ORDER BY mp.match_id, mp.id";
constexpr const char* kLaterDoubles =
    "SELECT mp.id, mp.rating_before, mp.rating_after, mp.rating_change FROM match_participants mp "
    "JOIN matches m ON m.id = mp.match_id WHERE mp.player_id = ? AND mp.match_id > ? "
    "AND m.match_type = 'doubles' ORDER BY mp.match_id, mp.id";
constexpr const char* kRechainRow =
    "UPDATE match_participants SET rating_before = ?, rating_after = ? WHERE id = ?";

constexpr const char* kUpdateMatch =
    "UPDATE matches SET match_type = ?, team1_score = ?, team2_score = ? WHERE id = ?";
// A row that stays with its player and format keeps its deviation and
// volatility columns as they are.
constexpr const char* kRescoreRow =
    "UPDATE match_participants SET team = ?, rating_before = ?, rating_after = ?, "
    "rating_change = ? WHERE id = ?";
constexpr const char* kReseatRow =
    "UPDATE match_participants SET player_id = ?, team = ?, rating_before = ?, rd_before = ?, "
    "volatility_before = ?, rating_after = ?, rd_after = ?, volatility_after = ?, "
    "rating_change = ? WHERE id = ?";
constexpr const char* kInsertRow =
    "INSERT INTO match_participants (match_id, player_id, team, rating_before, rd_before, "
    "volatility_before, rating_after, rd_after, volatility_after, rating_change) VALUES (?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kDeleteRow = "DELETE FROM match_participants WHERE id = ?";
constexpr const char* kDeleteMatch = "DELETE FROM matches WHERE id = ?";

struct Seat {
  std::int64_t player_id;
  std::int32_t team;
};

// A row of the corrected match as stored.
struct OldRow {
  std::int64_t id;
  std::int64_t player_id;
  std::int32_t team;
  double rating_before;
  double rd_before;
  double volatility_before;
  double rating_after;
  double rating_change;
};

// A row of the corrected match as it will be stored.
struct NewRow {
  std::int64_t player_id;
  std::int32_t team;
  double change;
  double before = 0;
  double after = 0;
  double rd = 0;
  double volatility = 0;
  const OldRow* keeps = nullptr;       // the old row of the same player and format it takes over
  std::optional<std::int64_t> slot{};  // the row id it is written to; none: a new row
};

struct LaterRow {
  std::int64_t id;
  double rating_before;
  double rating_after;
  double rating_change;
};

// One player's rows of one format in the corrected match, before and after.
struct Chain {
  std::vector<const OldRow*> old_rows;
  std::vector<NewRow*> new_rows;
};

// The value that followed `old_prev` in a chain, made to follow `new_prev`:
// equal values stay equal, and a gap between them (a hand edit) is kept.
double carry(double old_value, double old_prev, double new_prev) {
  if (new_prev == old_prev) return old_value;
  return new_prev + (old_value - old_prev);
}

// Rechains one player's rows of one format from the corrected match on and
// moves the current rating along; fills in the new rows' values.
// False when the player does not exist.
db::Result<bool> replay(db::WriteSession& conn, std::int64_t match_id, std::int64_t player_id,
                        bool doubles, Chain& chain) {
  auto current = read_rating(conn, player_id, doubles);
  if (!current) return common::Unexpected{current.error()};
  if (!*current) return false;

  std::optional<std::vector<LaterRow>> later;
  auto read_later = [&]() -> db::Result<db::Done> {
    auto rows =
        conn.fetch_all<LaterRow>(doubles ? kLaterDoubles : kLaterSingles, player_id, match_id);
    if (!rows) return common::Unexpected{rows.error()};
    later = std::move(*rows);
    return db::Done{};
  };

  // Where the chain stood just before the match: the match's own record of
  // it, else (a player new to it) the next match's, else the rating now.
  double base = 0;
  if (!chain.old_rows.empty()) {
    base = chain.old_rows.front()->rating_before;
  } else {
    if (auto read = read_later(); !read) return common::Unexpected{read.error()};
    base = later->empty() ? (*current)->rating : later->front().rating_before;
  }
  double old_prev = chain.old_rows.empty() ? base : chain.old_rows.back()->rating_after;
  double new_prev = base;
  for (NewRow* row : chain.new_rows) {
    row->before = new_prev;
    row->after = row->before + row->change;
    new_prev = row->after;
    if (row->keeps) {
      row->rd = row->keeps->rd_before;
      row->volatility = row->keeps->volatility_before;
    } else {
      row->rd = (*current)->rd;
      row->volatility = (*current)->volatility;
    }
  }
  if (new_prev == old_prev) return true;  // nothing after the match moves

  if (!later) {
    if (auto read = read_later(); !read) return common::Unexpected{read.error()};
  }
  for (const auto& row : *later) {
    double before = carry(row.rating_before, old_prev, new_prev);
    double after = before + row.rating_change;
    old_prev = row.rating_after;
    new_prev = after;
    if (before != row.rating_before || after != row.rating_after) {
      if (auto done = conn.execute(kRechainRow, before, after, row.id); !done) {
        return common::Unexpected{done.error()};
      }
    }
    if (new_prev == old_prev) return true;  // the rest of the chain stands as it was
  }
  double rating = carry((*current)->rating, old_prev, new_prev);
  if (auto done = write_rating(conn, player_id, doubles, rating); !done) {
    return common::Unexpected{done.error()};
  }
  return true;
}

// Gives each new row the place of an old one: a player who stays in the
// match's format keeps their row (and so its id and place in the order),
// the other old rows are reused in id order, and rows beyond them are new.
void assign_rows(const std::vector<OldRow>& old_rows, std::vector<NewRow>& new_rows,
                 std::vector<std::int64_t>& left_over) {
  std::vector<std::int64_t> spare;
  for (const auto& old : old_rows) {
    bool kept = false;
    for (const auto& row : new_rows) kept = kept || row.keeps == &old;
    if (!kept) spare.push_back(old.id);
  }
  std::size_t next = 0;
  for (auto& row : new_rows) {
    if (row.keeps) {
      row.slot = row.keeps->id;
    } else if (next < spare.size()) {
      row.slot = spare[next++];
    }
  }
  left_over.assign(spare.begin() + static_cast<std::ptrdiff_t>(next), spare.end());
}

db::Result<db::Done> write_rows(db::WriteSession& conn, std::int64_t match_id,
                                const std::vector<NewRow>& new_rows,
                                const std::vector<std::int64_t>& left_over) {
  for (const auto& row : new_rows) {
    db::Result<std::int64_t> done = std::int64_t{0};
    if (row.keeps) {
      done = conn.execute(kRescoreRow, row.team, row.before, row.after, row.change, *row.slot);
    } else if (row.slot) {
      done = conn.execute(kReseatRow, row.player_id, row.team, row.before, row.rd, row.volatility,
                          row.after, row.rd, row.volatility, row.change, *row.slot);
    } else {
      done = conn.execute(kInsertRow, match_id, row.player_id, row.team, row.before, row.rd,
                          row.volatility, row.after, row.rd, row.volatility, row.change);
    }
    if (!done) return common::Unexpected{done.error()};
  }
  for (auto id : left_over) {
    if (auto done = conn.execute(kDeleteRow, id); !done) return common::Unexpected{done.error()};
  }
  return db::Done{};
}

// Both corrections: `entry` is the new result, none for a removal.
db::Result<Correction> correct(const RequestContext& ctx, db::Pool& pool, std::int64_t match_id,
                               const std::optional<MatchEntry>& entry, std::string_view token) {
  // One immediate transaction: no recording interleaves with the replay, and
  // a failure anywhere leaves every chain as it was.
  auto session = pool.acquire_writer(ctx);
  if (!session) return common::Unexpected{session.error()};
  db::WriteSession& conn = *session;
  auto use = use_form_token(conn, token);
  if (!use) return common::Unexpected{use.error()};
  if (*use == TokenUse::kRepeated) return Correction::kRepeated;
  auto old_type = conn.fetch_optional<std::string>(kMatchType, match_id);
  if (!old_type) return common::Unexpected{old_type.error()};
  if (!*old_type) return Correction::kNoSuchMatch;
  auto old_rows = conn.fetch_all<OldRow>(kMatchRows, match_id);
  if (!old_rows) return common::Unexpected{old_rows.error()};

  bool old_doubles = is_doubles(**old_type);
  bool new_doubles = entry && is_doubles(entry->match_type);
  std::vector<NewRow> new_rows;
  if (entry) {
    double step = rating_step(entry->team1_score, entry->team2_score);
    double team1_change = team_won(1, entry->team1_score, entry->team2_score) ? step : -step;
    for (int team : {1, 2}) {
      for (auto id : side(*entry, team)) {
        new_rows.push_back(
            {.player_id = id, .team = team, .change = team == 1 ? team1_change : -team1_change});
      }
    }
  }

  std::map<std::pair<std::int64_t, bool>, Chain> chains;  // by player and format
  for (const auto& old : *old_rows) chains[{old.player_id, old_doubles}].old_rows.push_back(&old);
  for (auto& row : new_rows) {
    auto& chain = chains[{row.player_id, new_doubles}];
    // Each old row of the player in this format is taken over once.
    if (chain.new_rows.size() < chain.old_rows.size()) {
      row.keeps = chain.old_rows[chain.new_rows.size()];
    }
    chain.new_rows.push_back(&row);
  }
  std::vector<std::int64_t> left_over;
  assign_rows(*old_rows, new_rows, left_over);
  for (auto& [key, chain] : chains) {
    // A player twice in one match chains through their rows in id order,
    // the new ones last.
    std::ranges::stable_sort(chain.new_rows, {}, [](const NewRow* row) {
      return row->slot.value_or(std::numeric_limits<std::int64_t>::max());
    });
  }
  for (auto& [key, chain] : chains) {
    auto known = replay(conn, match_id, key.first, key.second, chain);
    if (!known) return common::Unexpected{known.error()};
    if (!*known && !chain.new_rows.empty()) return Correction::kUnknownPlayer;
  }

  if (entry) {
    // The match first: the partner totals' triggers then count the rows'
    // changes against the new type and scores.
    if (auto done = conn.execute(kUpdateMatch, entry->match_type, entry->team1_score,
                                 entry->team2_score, match_id);
        !done) {
      return common::Unexpected{done.error()};
    }
    if (auto done = write_rows(conn, match_id, new_rows, left_over); !done) {
      return common::Unexpected{done.error()};
    }
  } else if (auto done = conn.execute(kDeleteMatch, match_id); !done) {
    return common::Unexpected{done.error()};
  }
  // The replay reaches later rows of other matches, days and sessions,
  // seen from every player who shared them: a correction is rare enough
  // to make every kept answer stale.
  conn.touched_everything();
  if (auto done = conn.commit(); !done) return common::Unexpected{done.error()};
  return Correction::kDone;
}

}  // namespace

db::Result<Partial<MatchEditing>> match_for_editing(const RequestContext& ctx, db::Pool& pool,
                                                    std::int64_t match_id) {
  return read_together(ctx, pool, [&](db::ReadSession& conn) -> db::Result<MatchEditing> {
    MatchEditing editing;
    auto match = conn.fetch_optional<ListedMatch>(kMatchRow, match_id);
    if (!match) return common::Unexpected{match.error()};
    if (*match) {
      auto seats = conn.fetch_all<Seat>(kMatchSeats, match_id);
      if (!seats) return common::Unexpected{seats.error()};
      auto& m = **match;
      RecordedMatch recorded{m.id, m.match_type, m.team1_score, m.team2_score, m.timestamp, {}, {}};
      for (const auto& s : *seats)
        (s.team == 1 ? recorded.team1 : recorded.team2).push_back(s.player_id);
      editing.match = std::move(recorded);
    }
    // A failed list leaves only the placeholder in the pickers.
    editing.players = ratings_for_match(conn, match_id).value_or({});
    return editing;
  });
}

db::Result<Correction> correct_match(const RequestContext& ctx, db::Pool& pool,
                                     std::int64_t match_id, const MatchEntry& entry,
                                     std::string_view token) {
  return correct(ctx, pool, match_id, entry, token);
}

db::Result<Correction> remove_match(const RequestContext& ctx, db::Pool& pool,
                                    std::int64_t match_id, std::string_view token) {
  return correct(ctx, pool, match_id, std::nullopt, token);
}

}  // namespace store
