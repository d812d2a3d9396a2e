// Seasons: named runs of days whose matches make standings of their own.
// Days are UTC dates "YYYY-MM-DD", as the match timestamps are UTC; a
// season holds the matches whose timestamp begins with one of its days,
// from its first to its last (or on, while it has none). Seasons never overlap: every write
// here checks that in the writer's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/read.h"

namespace store {

struct Season {
  std::int64_t id;
  std::string name;
  std::string first_day;
  std::optional<std::string> last_day;  // none while open
};

// One player's season in one format. Wins follow the winning-side rule
// (equal scores are a team-2 win); losses are matches less wins.
struct SeasonStanding {
  std::int64_t player_id;
  std::string name;
  std::int64_t matches;
  std::int64_t wins;
  double rating_change;  // the sum of the player's changes in the season
  std::int64_t last_match_id;
  double rating_at_end;  // the rating after their last match of the season
  // Their matches of the format up to the season's end, counted as far as
  // the caller's limit.
  std::int64_t career_matches = 0;
};

struct SeasonStandings {
  std::vector<SeasonStanding> singles;  // best rating at the end first
  std::vector<SeasonStanding> doubles;
};

struct SeasonPage {
  Season season;
  SeasonStandings standings;
};

struct ListedSeason {
  Season season;
  std::optional<SeasonStanding> singles_winner;
  std::optional<SeasonStanding> doubles_winner;
};

// One player's part of a season, for their profile.
struct PlayerSeason {
  std::int64_t season_id;
  std::string season_name;
  std::int64_t doubles;  // 1 for doubles, 0 for singles
  std::int64_t matches;
  std::int64_t wins;
  double rating_change;
  std::int64_t last_match_id;
  double rating_at_end;
};

// Retired players are left out of every standing. `count_up_to` bounds
// career_matches (0 counts none).
db::Result<Partial<std::optional<SeasonPage>>> season_page(const RequestContext& ctx,
                                                           db::Pool& pool, std::int64_t id,
                                                           std::int64_t count_up_to);
// Every season, latest first, with each format's winner. A failed list is empty.
Partial<std::vector<ListedSeason>> list_seasons(const RequestContext& ctx, db::Pool& pool);
// The season whose days hold `day`, if any, and whether any season exists.
struct SeasonLink {
  bool any = false;
  std::optional<Season> current;
};
db::Result<SeasonLink> season_link(db::ReadSession& conn, const std::string& day);
// The same alone (none when it fails, and then not complete).
Partial<SeasonLink> read_season_link(const RequestContext& ctx, db::Pool& pool,
                                     const std::string& day);
db::Result<std::vector<PlayerSeason>> player_seasons(db::ReadSession& conn, std::int64_t player);

// The standings rule, for tests and the benchmark: the players sorted by
// rating at the end, best first, equal ratings by name.
void sort_standings(std::vector<SeasonStanding>& rows);

enum class SeasonChange { kDone, kNoSuchSeason, kOverlaps, kEndsBeforeStart };

// `first_day` and `last_day` must be valid dates with last >= first
// (the caller checks): kOverlaps when another season shares a day.
db::Result<SeasonChange> create_season(const RequestContext& ctx, db::Pool& pool,
                                       const std::string& name, const std::string& first_day,
                                       const std::optional<std::string>& last_day);
db::Result<SeasonChange> rename_season(const RequestContext& ctx, db::Pool& pool, std::int64_t id,
                                       const std::string& name);
// Sets the last day; kOverlaps when that would reach into a later season,
// kEndsBeforeStart when it comes before the first day.
db::Result<SeasonChange> end_season(const RequestContext& ctx, db::Pool& pool, std::int64_t id,
                                    const std::string& last_day);

}  // namespace store
