#include "store/profile.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <numeric>
#include <utility>

#include "store/read.h"
#include "store/rules.h"

namespace store {

namespace {

constexpr const char* kPlayer =
    "SELECT id, name, email, singles_rating, singles_rd, doubles_rating, doubles_rd "
    "FROM players WHERE id = ?";

// Each participation of the player, by match id then row id (the order of
// the player's index, so no sort), with its match, once per other participant
// row of that match (with that row's side and player), or once with NULLs
// when there is none. The match columns are NULL for a participation whose
// match row is gone, which still counts as played.
constexpr const char* kRetired = "SELECT COUNT(*) FROM retired_players WHERE player_id = ?";
// As far as ?3 of the player's matches of one format (?2: 1 for doubles).
constexpr const char* kFormatMatches =
    "SELECT COUNT(*) FROM (SELECT 1 FROM match_participants mp JOIN matches m "
    "ON m.id = mp.match_id WHERE mp.player_id = ?1 AND (m.match_type = 'doubles') = ?2 LIMIT ?3)";
constexpr const char* kAnySeason = "SELECT EXISTS (SELECT 1 FROM seasons)";
constexpr const char* kParticipations =
    "SELECT mp.id, mp.match_id, mp.team, mp.rating_after, mp.rating_change, "
    "m.match_type, m.team1_score, m.team2_score, m.timestamp, o.team, p.id, p.name "
    "FROM match_participants mp "
    "LEFT JOIN matches m ON m.id = mp.match_id "
    "LEFT JOIN match_participants o ON o.match_id = m.id AND o.player_id != mp.player_id "
    "LEFT JOIN players p ON p.id = o.player_id "
    "WHERE mp.player_id = ? ORDER BY mp.match_id, mp.id";

// The leading columns, the same on every row of one participation.
struct ParticipationRow {
  std::int64_t id;
  std::int64_t match_id;
  std::int32_t team;
  double rating_after;
  double rating_change;
  std::optional<std::string> match_type;  // the match columns: all NULL or none
  std::optional<std::int32_t> team1_score;
  std::optional<std::int32_t> team2_score;
  std::optional<std::string> timestamp;
};

// The other participant row of the match, if any.
struct OtherSeatRow {
  std::optional<std::int32_t> team;
  std::optional<std::int64_t> player_id;  // NULL also when the player row is gone
  std::optional<std::string> name;
};

// A participation whose match row exists.
struct Played {
  double rating_after;
  double rating_change;
  std::string match_type;
  std::int32_t team1_score;
  std::int32_t team2_score;
  std::int32_t team;
  std::string timestamp;
};

struct Tally {
  std::string name;
  std::int64_t wins = 0;
  std::int64_t losses = 0;
  double change_sum = 0;  // AVG's running sum: plain addition in row order
  std::int64_t pairs = 0;
};

constexpr std::size_t kHistoryLength = 20;
constexpr std::size_t kRecentLength = 10;
constexpr std::size_t kOpponentsShown = 10;
constexpr std::size_t kPartnersShown = 8;

// Folds the rows of kParticipations into the sections, reproducing what the
// per-section statements give:
//  - matches: COUNT(DISTINCT match_id) over the player's rows;
//  - wins: a count of rows, so a player on both sides can win once;
//  - the latest lists: ORDER BY timestamp DESC with a LIMIT sorts into a
//    temporary index keyed by (timestamp, arrival sequence), and rows arrive
//    in the order of the player's index: by match id, then row id;
//  - opponents and partners: grouped by player id in ascending order, then
//    the same temporary index by decided matches, so equal counts stay in
//    id order; AVG is the plain double sum in arrival order over the count
//    (SQLite 3.40 adds without compensation; a newer SQLite that sums
//    otherwise fails the equivalence test).
class ProfileFold {
 public:
  void add(const ParticipationRow& row, const OtherSeatRow& other) {
    if (!last_id_ || *last_id_ != row.id) start_participation(row);
    if (!row.match_type || !other.player_id) return;
    const bool opponent = *other.team != row.team;
    if (!opponent && *row.match_type != "doubles") return;
    Tally& t = (opponent ? opponents_ : partners_)[*other.player_id];
    if (t.pairs == 0) t.name = *other.name;
    t.wins += won_;
    t.losses += lost_;
    t.change_sum += row.rating_change;
    ++t.pairs;
  }

  void finish_into(Profile& out) {
    out.matches = matches_;
    out.wins = wins_;
    latest_into(out);
    out.opponents = ranked<OpponentRecord>(opponents_, 0, kOpponentsShown);
    out.partners = ranked<PartnerRecord>(partners_, 1, kPartnersShown);
  }

 private:
  void start_participation(const ParticipationRow& row) {
    last_id_ = row.id;
    // The rows come by match id, so a match's participations are adjacent.
    if (row.match_id != last_match_id_) ++matches_;
    last_match_id_ = row.match_id;
    if (!row.match_type) return;
    // The statements' conditions on integer scores; 3 - team is the other side.
    won_ = outscored(row.team, *row.team1_score, *row.team2_score);
    lost_ = outscored(3 - row.team, *row.team1_score, *row.team2_score);
    wins_ += won_;
    played_.push_back(Played{
        .rating_after = row.rating_after,
        .rating_change = row.rating_change,
        .match_type = *row.match_type,
        .team1_score = *row.team1_score,
        .team2_score = *row.team2_score,
        .team = row.team,
        .timestamp = *row.timestamp,
    });
  }

  // Newest first; equal timestamps in arrival order (the earlier row first).
  void latest_into(Profile& out) {
    std::vector<std::size_t> order(played_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto n = std::min(kHistoryLength, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
                      [this](std::size_t a, std::size_t b) {
                        int c = played_[a].timestamp.compare(played_[b].timestamp);
                        return c != 0 ? c > 0 : a < b;
                      });
    for (std::size_t i = 0; i < n; ++i) {
      Played& p = played_[order[i]];
      if (i < kRecentLength) {
        out.recent.push_back(RecentMatch{p.match_type, p.team1_score, p.team2_score, p.team,
                                         p.rating_change, p.timestamp});
      }
      out.history.push_back(RatingPoint{p.rating_after, p.rating_change, std::move(p.timestamp)});
    }
  }

  // Most decided matches first, equal counts by id (the map's order), at most
  // `shown`, leaving out those with fewer than `min_decided`.
  template <class Record>
  static std::vector<Record> ranked(std::map<std::int64_t, Tally>& tallies,
                                    std::int64_t min_decided, std::size_t shown) {
    std::vector<std::pair<std::int64_t, Tally*>> rows;
    for (auto& [id, t] : tallies) {
      if (t.wins + t.losses >= min_decided) rows.emplace_back(id, &t);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      return a.second->wins + a.second->losses > b.second->wins + b.second->losses;
    });
    if (rows.size() > shown) rows.resize(shown);
    std::vector<Record> out;
    out.reserve(rows.size());
    for (auto& [id, t] : rows) {
      if constexpr (std::is_same_v<Record, PartnerRecord>) {
        out.push_back(Record{id, std::move(t->name), t->wins, t->losses,
                             t->change_sum / static_cast<double>(t->pairs)});
      } else {
        out.push_back(Record{id, std::move(t->name), t->wins, t->losses});
      }
    }
    return out;
  }

  std::optional<std::int64_t> last_id_;
  std::optional<std::int64_t> last_match_id_;
  std::int64_t matches_ = 0;
  std::int64_t wins_ = 0;
  bool won_ = false;  // of the participation being read
  bool lost_ = false;
  std::vector<Played> played_;
  std::map<std::int64_t, Tally> opponents_;
  std::map<std::int64_t, Tally> partners_;
};

void read_extras(db::ReadSession& conn, std::int64_t id, std::int64_t count_up_to,
                 Profile& profile) {
  profile.retired = conn.fetch_one<std::int64_t>(kRetired, id).value_or(0) > 0;
  if (count_up_to > 0) {
    profile.singles_matches =
        conn.fetch_one<std::int64_t>(kFormatMatches, id, std::int64_t{0}, count_up_to).value_or(0);
    profile.doubles_matches =
        conn.fetch_one<std::int64_t>(kFormatMatches, id, std::int64_t{1}, count_up_to).value_or(0);
  }
  profile.seasons_exist = conn.fetch_one<std::int64_t>(kAnySeason).value_or(0) > 0;
  if (profile.seasons_exist) profile.seasons = player_seasons(conn, id).value_or({});
}

}  // namespace

db::Result<Partial<std::optional<Profile>>> load_profile(const RequestContext& ctx, db::Pool& pool,
                                                         std::int64_t id,
                                                         std::int64_t count_up_to) {
  return read_together(
      ctx, pool, [id, count_up_to](db::ReadSession& conn) -> db::Result<std::optional<Profile>> {
        auto player = conn.fetch_optional<ProfilePlayer>(kPlayer, id);
        if (!player) return common::Unexpected{player.error()};
        if (!*player) return std::optional<Profile>();
        Profile profile{.player = std::move(**player),
                        .history = {},
                        .opponents = {},
                        .recent = {},
                        .partners = {},
                        .seasons = {}};
        ProfileFold fold;
        auto pass = conn.for_each_grouped_row<ParticipationRow, OtherSeatRow>(
            kParticipations,
            [&fold](const ParticipationRow& row, const OtherSeatRow& other) {
              fold.add(row, other);
            },
            id);
        if (pass) fold.finish_into(profile);
        read_extras(conn, id, count_up_to, profile);
        return std::optional<Profile>(std::move(profile));
      });
}

}  // namespace store
