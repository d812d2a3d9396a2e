/*
 * Keeps the seasons and works out their standings from running day totals, so that a season's
 * figures are the difference of two total rows. The page and the list read both formats through
 * one helper, which sorts in C++ because the standings statement sets no order. Every change runs
 * inside a wrapper that commits only when its body answers kDone. Creating or ending a season
 * tests for overlap in that same transaction, so no other write can come between the test and the
 * change.
 */
#include "store/seasons.h"

#include <algorithm>
#include <tuple>

namespace store {

namespace {

constexpr const char* kListSeasons =
    "SELECT id, name, first_day, last_day FROM seasons ORDER BY first_day DESC, id DESC";
constexpr const char* kSeasonById =
    "SELECT id, name, first_day, last_day FROM seasons WHERE id = ?";
constexpr const char* kAnySeason = "SELECT EXISTS (SELECT 1 FROM seasons)";
// Days compare as text, which is date order for YYYY-MM-DD. Both ends belong to the season, and a
// NULL last day leaves it open. As seasons do not overlap, at most one row should match.
constexpr const char* kSeasonOfDay =
    "SELECT id, name, first_day, last_day FROM seasons "
    "WHERE first_day <= ?1 AND (last_day IS NULL OR last_day >= ?1) "
    "ORDER BY first_day DESC LIMIT 1";

// One format's standings of the days ?1 to ?2, from the running totals of
// player_day_totals (kept by triggers): per player, the row of the season's
// last day (or the latest before it) less the row of the latest day before
// its first, so that a season costs a few rows per player whatever its
// length. ?3 is 1 for doubles: a match is rated as doubles only when its
// type is exactly that. The rating at the end is the rating after the
// player's latest row of the season, found from the totals' bound on the
// latest match down the player's rows (their index). The career is the
// player's matches of the format up to ?2, at most ?4.
constexpr const char* kStandings =
    "SELECT p.id, p.name, e.matches - IFNULL(b.matches, 0), e.wins - IFNULL(b.wins, 0), "
    "e.change_sum - IFNULL(b.change_sum, 0.0), e.last_match_id, "
    "COALESCE((SELECT mp.rating_after FROM match_participants mp JOIN matches m "
    "ON m.id = mp.match_id WHERE mp.player_id = p.id AND mp.match_id <= e.last_match_id "
    "AND substr(m.timestamp, 1, 10) BETWEEN ?1 AND ?2 AND (m.match_type = 'doubles') = ?3 "
    "ORDER BY mp.match_id DESC, mp.id DESC LIMIT 1), "
    "CASE WHEN ?3 THEN p.doubles_rating ELSE p.singles_rating END), MIN(e.matches, ?4) "
    "FROM players p JOIN player_day_totals e ON e.doubles = ?3 AND e.player_id = p.id "
    "AND e.day = (SELECT MAX(day) FROM player_day_totals "
    "WHERE doubles = ?3 AND player_id = p.id AND day <= ?2) "
    "LEFT JOIN player_day_totals b ON b.doubles = ?3 AND b.player_id = p.id "
    "AND b.day = (SELECT MAX(day) FROM player_day_totals "
    "WHERE doubles = ?3 AND player_id = p.id AND day < ?1) "
    "WHERE e.matches - IFNULL(b.matches, 0) > 0 "
    "AND NOT EXISTS (SELECT 1 FROM retired_players r WHERE r.player_id = p.id)";

// One player's part of every season, per format, from the same running
// totals as the standings.
constexpr const char* kPlayerSeasons =
    "SELECT s.id, s.name, f.doubles, e.matches - IFNULL(b.matches, 0), "
    "e.wins - IFNULL(b.wins, 0), e.change_sum - IFNULL(b.change_sum, 0.0), e.last_match_id, "
    "COALESCE((SELECT mp.rating_after FROM match_participants mp JOIN matches m "
    "ON m.id = mp.match_id WHERE mp.player_id = ?1 AND mp.match_id <= e.last_match_id "
    "AND substr(m.timestamp, 1, 10) BETWEEN s.first_day AND IFNULL(s.last_day, '9999-12-31') "
    "AND (m.match_type = 'doubles') = f.doubles ORDER BY mp.match_id DESC, mp.id DESC LIMIT 1), "
    "0.0) "
    "FROM seasons s JOIN (SELECT 0 AS doubles UNION ALL SELECT 1) f "
    "JOIN player_day_totals e ON e.doubles = f.doubles AND e.player_id = ?1 "
    "AND e.day = (SELECT MAX(day) FROM player_day_totals WHERE doubles = f.doubles "
    "AND player_id = ?1 AND day <= IFNULL(s.last_day, '9999-12-31')) "
    "LEFT JOIN player_day_totals b ON b.doubles = f.doubles AND b.player_id = ?1 "
    "AND b.day = (SELECT MAX(day) FROM player_day_totals WHERE doubles = f.doubles "
    "AND player_id = ?1 AND day < s.first_day) "
    "WHERE e.matches - IFNULL(b.matches, 0) > 0 "
    "ORDER BY s.first_day DESC, s.id DESC, f.doubles";

// Another season than ?3 that shares a day with ?1 .. ?2 (?2 NULL: open).
constexpr const char* kOverlap =
    "SELECT EXISTS (SELECT 1 FROM seasons WHERE id != ?3 "
    "AND (?2 IS NULL OR first_day <= ?2) AND (last_day IS NULL OR last_day >= ?1))";
constexpr const char* kInsertSeason =
    "INSERT INTO seasons (name, first_day, last_day) VALUES (?, ?, ?)";
constexpr const char* kRenameSeason = "UPDATE seasons SET name = ? WHERE id = ?";
constexpr const char* kEndSeason = "UPDATE seasons SET last_day = ? WHERE id = ?";

// The last day of an open season: after every day a timestamp can name.
constexpr const char* kOpenEnd = "9999-12-31";

// An open season needs a real bound: with NULL as ?2 the day comparisons in kStandings would be
// NULL and no player would match.
std::string end_bound(const Season& s) { return s.last_day.value_or(kOpenEnd); }

SeasonStandings read_standings(db::ReadSession& conn, const Season& s, std::int64_t up_to) {
  const auto end = end_bound(s);
  // Say a player's latest totals row up to the end has 40 matches and the latest before the first
  // day has 25: the season has 15. Without an earlier row it has all 40, and with a difference of
  // 0 the player is left out. If up_to is 10, career_matches is MIN(40, 10) = 10, while the
  // season's matches stay 15. A format whose statement fails becomes an empty list and does not
  // stop the other.
  SeasonStandings out{
      .singles =
          conn.fetch_all<SeasonStanding>(kStandings, s.first_day, end, std::int64_t{0}, up_to)
              .value_or({}),
      .doubles =
          conn.fetch_all<SeasonStanding>(kStandings, s.first_day, end, std::int64_t{1}, up_to)
              .value_or({}),
  };
  sort_standings(out.singles);
  sort_standings(out.doubles);
  return out;
}

// Expects rows already sorted by sort_standings, so the front one is the winner. No rows, as when
// nobody played the format, means no winner.
std::optional<SeasonStanding> first_of(std::vector<SeasonStanding> rows) {
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// Runs `body` on the writer session and passes on its error or refusal unchanged, without a
// commit. A body must therefore answer kDone for its statements to last, and must not commit by
// itself.
db::Result<SeasonChange> write(const RequestContext& ctx, db::Pool& pool, auto&& body) {
  auto conn = pool.acquire_writer(ctx);
  if (!conn) return common::Unexpected{conn.error()};
  auto outcome = body(*conn);
  if (!outcome || *outcome != SeasonChange::kDone) return outcome;
  if (auto done = conn->commit(); !done) return common::Unexpected{done.error()};
  return SeasonChange::kDone;
}

}  // namespace

void sort_standings(std::vector<SeasonStanding>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    // The ratings are swapped between the two sides and the names are not, so ratings fall while
    // names rise. Ann 1520, Bob 1520 and Cy 1600 come out as Cy, Ann, Bob. Rows equal in both keep
    // the order they came in.
    return std::tie(b.rating_at_end, a.name) < std::tie(a.rating_at_end, b.name);
  });
}

db::Result<Partial<std::optional<SeasonPage>>> season_page(const RequestContext& ctx,
                                                           db::Pool& pool, std::int64_t id,
                                                           std::int64_t count_up_to) {
  return read_together(
      ctx, pool, [&](db::ReadSession& conn) -> db::Result<std::optional<SeasonPage>> {
        auto season = conn.fetch_optional<Season>(kSeasonById, id);
        if (!season) return common::Unexpected{season.error()};
        // An unknown id is a successful read with no value, kept apart from the error above so
        // that the caller can tell a missing season from a failed read.
        if (!*season) return std::optional<SeasonPage>();
        auto standings = read_standings(conn, **season, count_up_to);
        return std::optional<SeasonPage>(SeasonPage{std::move(**season), std::move(standings)});
      });
}

Partial<std::vector<ListedSeason>> list_seasons(const RequestContext& ctx, db::Pool& pool) {
  return read_together(ctx, pool, [](db::ReadSession& conn) {
    std::vector<ListedSeason> out;
    for (auto& s : conn.fetch_all<Season>(kListSeasons).value_or({})) {
      // A limit of 0 makes MIN(e.matches, 0) come out as 0, so the winners listed here carry no
      // career count. The standings must be read before the season is moved into the list, since
      // they need its days.
      auto standings = read_standings(conn, s, 0);
      out.push_back({.season = std::move(s),
                     .singles_winner = first_of(std::move(standings.singles)),
                     .doubles_winner = first_of(std::move(standings.doubles))});
    }
    return out;
  });
}

db::Result<SeasonLink> season_link(db::ReadSession& conn, const std::string& day) {
  auto any = conn.fetch_one<std::int64_t>(kAnySeason);
  if (!any) return common::Unexpected{any.error()};
  // No season at all gives any = false. Past this point any is true even when no season holds the
  // day, as in a gap between two seasons, and then current is empty.
  if (*any == 0) return SeasonLink{};
  auto current = conn.fetch_optional<Season>(kSeasonOfDay, day);
  if (!current) return common::Unexpected{current.error()};
  return SeasonLink{.any = true, .current = std::move(*current)};
}

Partial<SeasonLink> read_season_link(const RequestContext& ctx, db::Pool& pool,
                                     const std::string& day) {
  return read_together(ctx, pool, [&day](db::ReadSession& conn) {
    return season_link(conn, day).value_or(SeasonLink{});
  });
}

// The statement sets the order: latest season first, and within it 0 (singles) before 1 (doubles).
// Unlike the standings it does not leave out retired players, and where no rating row is found the
// rating at the end is 0.0, not the player's present rating.
db::Result<std::vector<PlayerSeason>> player_seasons(db::ReadSession& conn, std::int64_t player) {
  return conn.fetch_all<PlayerSeason>(kPlayerSeasons, player);
}

db::Result<SeasonChange> create_season(const RequestContext& ctx, db::Pool& pool,
                                       const std::string& name, const std::string& first_day,
                                       const std::optional<std::string>& last_day) {
  return write(ctx, pool, [&](db::WriteSession& conn) -> db::Result<SeasonChange> {
    // The new season has no id yet, so 0 is passed as the id to leave out. Shared end days count
    // as overlap: beside a season from 2024-03-01 to 2024-05-31, one starting on 2024-05-31 is
    // refused and one starting on 2024-06-01 is not. While a season is open, a new one fits only
    // if it ends before that one starts.
    auto overlaps = conn.fetch_one<std::int64_t>(kOverlap, first_day, last_day, std::int64_t{0});
    if (!overlaps) return common::Unexpected{overlaps.error()};
    if (*overlaps) return SeasonChange::kOverlaps;
    if (auto done = conn.execute(kInsertSeason, name, first_day, last_day); !done) {
      return common::Unexpected{done.error()};
    }
    return SeasonChange::kDone;
  });
}

db::Result<SeasonChange> rename_season(const RequestContext& ctx, db::Pool& pool, std::int64_t id,
                                       const std::string& name) {
  return write(ctx, pool, [&](db::WriteSession& conn) -> db::Result<SeasonChange> {
    auto changed = conn.execute(kRenameSeason, name, id);
    if (!changed) return common::Unexpected{changed.error()};
    // SQLite counts a matched row as changed even when the new name equals the old one, so 0 means
    // that no season has this id.
    return *changed == 0 ? SeasonChange::kNoSuchSeason : SeasonChange::kDone;
  });
}

db::Result<SeasonChange> end_season(const RequestContext& ctx, db::Pool& pool, std::int64_t id,
                                    const std::string& last_day) {
  return write(ctx, pool, [&](db::WriteSession& conn) -> db::Result<SeasonChange> {
    auto season = conn.fetch_optional<Season>(kSeasonById, id);
    if (!season) return common::Unexpected{season.error()};
    if (!*season) return SeasonChange::kNoSuchSeason;
    // A text comparison, right only for dates in the YYYY-MM-DD form. Equal days pass, which
    // allows a season of one day. Whether the season already has a last day is not asked, so a
    // later call moves it.
    if (last_day < (*season)->first_day) return SeasonChange::kEndsBeforeStart;
    // The season's own id is left out, or it would always overlap itself. With first day
    // 2024-03-01 and another season starting on 2024-06-01, a last day of 2024-05-31 passes and
    // 2024-06-01 is refused.
    auto overlaps =
        conn.fetch_one<std::int64_t>(kOverlap, (*season)->first_day, last_day, std::int64_t{id});
    if (!overlaps) return common::Unexpected{overlaps.error()};
    if (*overlaps) return SeasonChange::kOverlaps;
    if (auto done = conn.execute(kEndSeason, last_day, id); !done) {
      return common::Unexpected{done.error()};
    }
    return SeasonChange::kDone;
  });
}

}  // namespace store
