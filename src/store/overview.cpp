#include "store/overview.h"

namespace store {

namespace {

constexpr const char* kCountPlayers = "SELECT COUNT(*) FROM players";
constexpr const char* kCountMatches = "SELECT COUNT(*) FROM matches";
constexpr const char* kCountSessions = "SELECT COUNT(*) FROM sessions";
constexpr const char* kKeptCounts =
    "SELECT players, matches, sessions FROM club_counts WHERE id = 1";
// Without all six the row no longer follows this server's writes.
constexpr const char* kKeptCountTriggers =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
    "('club_counts_players_insert', 'club_counts_players_delete', 'club_counts_matches_insert', "
    "'club_counts_matches_delete', 'club_counts_sessions_insert', 'club_counts_sessions_delete')";
constexpr std::int64_t kKeptCountTriggerCount = 6;

bool same_pool(const std::weak_ptr<const db::Pool>& kept, const std::shared_ptr<db::Pool>& pool) {
  return !kept.owner_before(pool) && !pool.owner_before(kept);
}

ClubCounts plus(const ClubCounts& a, const ClubCounts& b) {
  return {a.players + b.players, a.matches + b.matches, a.sessions + b.sessions};
}

ClubCounts minus(const ClubCounts& a, const ClubCounts& b) {
  return {a.players - b.players, a.matches - b.matches, a.sessions - b.sessions};
}

// The true counts, and the kept row when it can be trusted, in one read.
struct Recount {
  ClubCounts counted;
  bool ran = false;                // false: no connection was had
  std::optional<db::Error> error;  // of the counts alone
  std::optional<ClubCounts> kept;
};

}  // namespace

std::optional<ClubCounts> ClubCountKeeper::offset_for(const std::shared_ptr<db::Pool>& pool,
                                                      std::uint64_t outside) const {
  common::MutexLock lock(mutex_);
  if (!drift_ || drift_->outside != outside || !same_pool(drift_->pool, pool)) return std::nullopt;
  return drift_->offset;
}

Partial<ClubCounts> ClubCountKeeper::read(const RequestContext& ctx,
                                          const std::shared_ptr<db::Pool>& pool) {
  const auto before = pool->outside_writes(ctx.arrived);
  if (before) {
    if (auto offset = offset_for(pool, *before)) {
      const auto read_began = db::Pool::Clock::now();
      auto kept = read_alone(ctx, *pool, [](db::ReadSession& conn) {
        return conn.fetch_one<ClubCounts>(kKeptCounts);
      });
      // A change from outside that landed before the read began is seen
      // by a look begun since: then the difference taken before it may be
      // wrong.
      if (kept && kept->complete() && pool->outside_writes(read_began) == before) {
        return Partial<ClubCounts>{plus(kept->value, *offset), std::nullopt};
      }
    }
  }
  auto read = read_together(ctx, *pool, [](db::ReadSession& conn) {
    Recount r;
    r.ran = true;
    r.counted = ClubCounts{
        .players = conn.fetch_one<std::int64_t>(kCountPlayers).value_or(0),
        .matches = conn.fetch_one<std::int64_t>(kCountMatches).value_or(0),
        .sessions = conn.fetch_one<std::int64_t>(kCountSessions).value_or(0),
    };
    r.error = conn.first_error();
    if (r.error) return r;
    // A kept row that cannot be read leaves the counts as complete as they are.
    auto triggers = conn.fetch_one<std::int64_t>(kKeptCountTriggers);
    if (!triggers || *triggers != kKeptCountTriggerCount) return r;
    if (auto kept = conn.fetch_optional<ClubCounts>(kKeptCounts); kept && *kept) r.kept = **kept;
    return r;
  });
  const auto error = read.value.ran ? read.value.error : read.error;
  if (before && !error && read.value.kept) {
    common::MutexLock lock(mutex_);
    // Stamped with the outside stamp from before the read: a change from
    // outside seen since moves it on, and the next read counts again.
    drift_ = Drift{pool, *before, minus(read.value.counted, *read.value.kept)};
  }
  return Partial<ClubCounts>{read.value.counted, error};
}

}  // namespace store
