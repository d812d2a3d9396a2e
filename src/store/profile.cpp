#include "store/profile.h"

#include <cstddef>
#include <utility>

#include "store/read.h"

namespace store {

namespace {

constexpr const char* kPlayer =
    "SELECT id, name, email, singles_rating, singles_rd, doubles_rating, doubles_rd "
    "FROM players WHERE id = ?";

constexpr const char* kRetired = "SELECT COUNT(*) FROM retired_players WHERE player_id = ?";
// As far as ?3 of the player's matches of one format (?2: 1 for doubles).
constexpr const char* kFormatMatches =
    "SELECT COUNT(*) FROM (SELECT 1 FROM match_participants mp JOIN matches m "
    "ON m.id = mp.match_id WHERE mp.player_id = ?1 AND (m.match_type = 'doubles') = ?2 LIMIT ?3)";
constexpr const char* kAnySeason = "SELECT EXISTS (SELECT 1 FROM seasons)";

// The tables below are kept by triggers (src/db/migrations.cpp) as every
// write of matches and participants makes them, so a profile reads a few
// rows of each whatever the player's history.
constexpr const char* kTotals = "SELECT matches, wins FROM profile_totals WHERE player_id = ?";
// The index on (player_id, timestamp, match_id, id) is read from its newest
// end; only the rows of the last timestamp reached are sorted, by match id
// then row id, which is the order the per-section statements give ties.
// The rating after each comes from its participant row, which a correction
// rewrites for every later match.
constexpr const char* kLatest =
    "SELECT mp.rating_after, s.rating_change, s.match_type, s.team1_score, s.team2_score, "
    "s.team, s.timestamp FROM profile_seats s JOIN match_participants mp ON mp.id = s.id "
    "WHERE s.player_id = ? AND s.match_type IS NOT NULL "
    "ORDER BY s.timestamp DESC, s.match_id, s.id LIMIT 20";
// Others whose player row is gone are left out before the limit, as the
// statements' join leaves them out.
constexpr const char* kOpponents =
    "SELECT t.other_id, p.name, t.wins, t.losses FROM profile_pair_totals t "
    "JOIN players p ON p.id = t.other_id WHERE t.player_id = ? AND t.partner = 0 "
    "AND t.pairs > 0 ORDER BY t.wins + t.losses DESC, t.other_id LIMIT 10";
constexpr const char* kPartners =
    "SELECT t.other_id, p.name, t.wins, t.losses FROM profile_pair_totals t "
    "JOIN players p ON p.id = t.other_id WHERE t.player_id = ? AND t.partner = 1 "
    "AND t.pairs > 0 AND t.wins + t.losses >= 1 ORDER BY t.wins + t.losses DESC, t.other_id "
    "LIMIT 8";
// In the key's order: match id, then the player's row id, as AVG sums.
constexpr const char* kPartnerChanges =
    "SELECT rating_change FROM profile_partner_rows WHERE player_id = ? AND partner_id = ? "
    "ORDER BY match_id, seat_id, partner_seat_id";

struct Totals {
  std::int64_t matches;
  std::int64_t wins;
};

struct LatestRow {
  double rating_after;
  double rating_change;
  std::string match_type;
  std::int32_t team1_score;
  std::int32_t team2_score;
  std::int32_t team;
  std::string timestamp;
};

struct OtherRow {
  std::int64_t id;
  std::string name;
  std::int64_t wins;
  std::int64_t losses;
};

constexpr std::size_t kRecentLength = 10;

// False when a statement failed (the session notes it, so the answer is
// marked incomplete); the sections read so far stay filled.
bool read_sections(db::ReadSession& conn, std::int64_t id, Profile& out) {
  auto totals = conn.fetch_optional<Totals>(kTotals, id);
  if (!totals) return false;
  if (*totals) {
    out.matches = (*totals)->matches;
    out.wins = (*totals)->wins;
  }
  auto latest = conn.fetch_all<LatestRow>(kLatest, id);
  if (!latest) return false;
  for (std::size_t i = 0; i < latest->size(); ++i) {
    LatestRow& r = (*latest)[i];
    if (i < kRecentLength) {
      out.recent.push_back(RecentMatch{r.match_type, r.team1_score, r.team2_score, r.team,
                                       r.rating_change, r.timestamp});
    }
    out.history.push_back(RatingPoint{r.rating_after, r.rating_change, std::move(r.timestamp)});
  }
  auto opponents = conn.fetch_all<OtherRow>(kOpponents, id);
  if (!opponents) return false;
  for (auto& o : *opponents) {
    out.opponents.push_back(OpponentRecord{o.id, std::move(o.name), o.wins, o.losses});
  }
  auto partners = conn.fetch_all<OtherRow>(kPartners, id);
  if (!partners) return false;
  for (auto& q : *partners) {
    // AVG's running sum: plain addition in row order (SQLite 3.40 adds
    // without compensation; a newer SQLite that sums otherwise fails the
    // equivalence test).
    double sum = 0;
    std::int64_t pairs = 0;
    auto summed = conn.for_each_row<double>(
        kPartnerChanges,
        [&](double change) {
          sum += change;
          ++pairs;
        },
        id, q.id);
    if (!summed) return false;
    out.partners.push_back(
        PartnerRecord{q.id, std::move(q.name), q.wins, q.losses, sum / static_cast<double>(pairs)});
  }
  return true;
}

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
        read_sections(conn, id, profile);
        read_extras(conn, id, count_up_to, profile);
        return std::optional<Profile>(std::move(profile));
      });
}

}  // namespace store
