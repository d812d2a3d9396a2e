/*
 * Turns parsed lines into stored players or matches and a report of what happened to each line.
 * Both imports hold one bulk write session from start to end: they load the known names, read all
 * ratings, work through the lines, read the ratings again and hand the report to finish, which
 * alone commits. An early return on a database error leaves the session uncommitted. Later lines
 * rely on state the earlier ones changed: the name-to-id map, which gains each created player, and
 * the stored matches not yet paired with a line.
 */
#include "store/import.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "glicko/rating.h"
#include "store/matches.h"

namespace store {

namespace {

constexpr const char* kPlayerIds = "SELECT id, name FROM players";
constexpr const char* kRatings = "SELECT id, name, singles_rating, doubles_rating FROM players";
constexpr const char* kNewest = "SELECT MAX(timestamp) FROM matches";
// One row per seat, not per match. The order by match id keeps a match's seats adjacent, which
// stored_between needs to put them together again.
constexpr const char* kStoredInSpan =
    "SELECT m.id, m.timestamp, m.match_type, m.team1_score, m.team2_score, mp.team, p.name "
    "FROM matches m JOIN match_participants mp ON mp.match_id = m.id "
    "JOIN players p ON p.id = mp.player_id "
    "WHERE m.timestamp >= ? AND m.timestamp <= ? ORDER BY m.id, mp.id";
constexpr const char* kInsertNamed = "INSERT INTO players (name) VALUES (?) RETURNING id";
constexpr const char* kInsertPlayer =
    "INSERT INTO players (name, email, singles_rating, doubles_rating) VALUES (?, ?, ?, ?) "
    "RETURNING id";

// A large import changes more pages than SQLite's default cache of about
// 2 MB holds, and each statement that fires the participant triggers keeps
// a statement journal, which SQLite writes to a temporary file unless the
// transaction began with temporary files in memory (acquire_bulk_writer):
// 100,000 matches made some 60 writes each to it and took 20 s. The
// connection goes back to the pool with the pool's own settings again.
constexpr const char* kLargeCache = "PRAGMA cache_size = -65536";
constexpr const char* kDefaultTemp = "PRAGMA temp_store = DEFAULT";

class LargeCache {
 public:
  explicit LargeCache(db::WriteSession& conn) : conn_(conn) { (void)conn_.execute(kLargeCache); }
  ~LargeCache() {
    (void)conn_.execute(db::kConnectionCacheSize);
    (void)conn_.execute(kDefaultTemp);
  }
  LargeCache(const LargeCache&) = delete;
  LargeCache& operator=(const LargeCache&) = delete;

 private:
  db::WriteSession& conn_;
};

struct IdName {
  std::int64_t id;
  std::string name;
};
// The fields follow the column order of kRatings, though their names differ from the columns;
// change both together.
struct Ratings {
  std::int64_t id;
  std::string name;
  double singles;
  double doubles;
};
struct StoredSeat {
  std::int64_t id;
  std::string timestamp;
  std::string match_type;
  std::int32_t team1_score;
  std::int32_t team2_score;
  std::int32_t team;
  std::string name;
};

using RatingsById = std::map<std::int64_t, Ratings>;

// Called before and after the lines are applied, in the same transaction, so the second call sees
// changes not yet committed, in a dry run too.
db::Result<RatingsById> ratings(db::WriteSession& conn) {
  RatingsById by_id;
  auto read = conn.for_each_row<Ratings>(kRatings, [&](const Ratings& r) { by_id[r.id] = r; });
  if (!read) return common::Unexpected{read.error()};
  return by_id;
}

// What makes two matches the same: time, type, each side's players (in
// any order within the side) and the scores.
std::string match_key(std::string_view played_at, std::string_view type,
                      std::vector<std::string> team1, std::vector<std::string> team2,
                      std::int32_t score1, std::int32_t score2) {
  // The vectors are copies, so sorting them leaves the caller's seat order alone. The sides
  // themselves are not ordered: Ann against Bob 11:7 and Bob against Ann 7:11 give different keys.
  std::sort(team1.begin(), team1.end());
  std::sort(team2.begin(), team2.end());
  std::string key(played_at);
  // Separators keep neighbouring parts apart: 0x1f stands before each field after the time and
  // 0x1e ends each name, so the side "Al", "An" does not read like a side of one player "AlAn".
  key += '\x1f';
  key += type;
  for (const auto* side : {&team1, &team2}) {
    key += '\x1f';
    for (const auto& n : *side) {
      key += n;
      key += '\x1e';
    }
  }
  key += '\x1f' + std::to_string(score1) + ':' + std::to_string(score2);
  return key;
}

// The matches stored in [first, last], by key; each may absorb one line.
db::Result<std::unordered_multimap<std::string, std::int64_t>> stored_between(
    db::WriteSession& conn, const std::string& first, const std::string& last) {
  // A multimap, since two stored matches may share a key and each must keep its own id to absorb a
  // line of its own.
  std::unordered_multimap<std::string, std::int64_t> keys;
  std::optional<StoredSeat> current;
  std::vector<std::string> team1, team2;
  auto flush = [&] {
    if (!current) return;
    keys.emplace(match_key(current->timestamp, current->match_type, team1, team2,
                           current->team1_score, current->team2_score),
                 current->id);
    team1.clear();
    team2.clear();
  };
  auto read = conn.for_each_row<StoredSeat>(
      kStoredInSpan,
      [&](const StoredSeat& seat) {
        // A new match id means the seats gathered so far are complete, so they are filed under the
        // previous match before its place is taken.
        if (!current || current->id != seat.id) {
          flush();
          current = seat;
        }
        (seat.team == 1 ? team1 : team2).push_back(seat.name);
      },
      first, last);
  if (!read) return common::Unexpected{read.error()};
  // No further row closes the last match, so it is filed here; with no rows at all this does
  // nothing.
  flush();
  return keys;
}

// The players whose ratings differ from `before`, and the created ones
// (whose "before" are what they were created with).
std::vector<RatingEffect> effects(const RatingsById& before, const RatingsById& created,
                                  const RatingsById& after) {
  std::vector<RatingEffect> out;
  for (const auto& [id, now] : after) {
    auto was = before.find(id);
    bool is_new = was == before.end();
    if (is_new) was = created.find(id);
    if (was == created.end()) continue;
    // Exact comparison is meant: both values are read from the same column, so any difference is a
    // change made in between. Created players skip this test and are listed even if their ratings
    // never moved.
    if (!is_new && was->second.singles == now.singles && was->second.doubles == now.doubles) {
      continue;
    }
    out.push_back(
        {now.name, is_new, was->second.singles, now.singles, was->second.doubles, now.doubles});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

// Refusals from reading the file come first and those of import_matches follow in time order, so
// the list has to be put back into line order.
void sort_refused(std::vector<RefusedLine>& refused) {
  std::stable_sort(refused.begin(), refused.end(),
                   [](const auto& a, const auto& b) { return a.line < b.line; });
}

// Commits when the report says it may; otherwise the session rolls back
// as it goes.
db::Result<ImportReport> finish(db::WriteSession& conn, ImportReport report,
                                const ImportOptions& options) {
  sort_refused(report.refused);
  // With two lines refused and skip_refused off, applied is false and even the good lines are
  // rolled back; the counts in the report still tell what was tried.
  report.applied = !options.dry_run && (report.refused.empty() || options.skip_refused);
  if (report.applied) {
    if (auto done = conn.commit(); !done) return common::Unexpected{done.error()};
  }
  return report;
}

db::Result<std::unordered_map<std::string, std::int64_t>> ids_by_name(db::WriteSession& conn) {
  auto known = conn.fetch_all<IdName>(kPlayerIds);
  if (!known) return common::Unexpected{known.error()};
  std::unordered_map<std::string, std::int64_t> ids;
  for (auto& p : *known) ids.emplace(std::move(p.name), p.id);
  return ids;
}

}  // namespace

db::Result<ImportReport> import_players(const RequestContext& ctx, db::Pool& pool,
                                        const std::vector<ImportedPlayer>& players,
                                        std::vector<RefusedLine> refused,
                                        const ImportOptions& options) {
  auto session = pool.acquire_bulk_writer(ctx);
  if (!session) return common::Unexpected{session.error()};
  db::WriteSession& conn = *session;
  LargeCache cache(conn);
  auto known = ids_by_name(conn);
  if (!known) return common::Unexpected{known.error()};
  auto& ids = *known;
  auto before = ratings(conn);
  if (!before) return common::Unexpected{before.error()};

  ImportReport report;
  report.refused = std::move(refused);
  RatingsById created;
  const auto fresh = glicko::GlickoRating::new_player().rating;
  for (const auto& p : players) {
    // The map also holds names created by earlier lines, so a name given twice is created once and
    // its second line is reported as existing.
    if (ids.contains(p.name)) {
      report.existing.emplace_back(p.line, p.name);
      continue;
    }
    // Each format falls back by itself: a line with only a singles start of 1600 gets 1600 there
    // and the new player's rating in doubles.
    double singles = p.singles_start.value_or(fresh), doubles = p.doubles_start.value_or(fresh);
    auto id = conn.fetch_one<std::int64_t>(kInsertPlayer, p.name, p.email, singles, doubles);
    if (!id) return common::Unexpected{id.error()};
    ids.emplace(p.name, *id);
    created[*id] = {*id, p.name, singles, doubles};
    report.created_players.push_back(p.name);
  }
  auto after = ratings(conn);
  if (!after) return common::Unexpected{after.error()};
  report.effects = effects(*before, created, *after);
  return finish(conn, std::move(report), options);
}

db::Result<ImportReport> import_matches(const RequestContext& ctx, db::Pool& pool,
                                        std::vector<ImportedMatch> matches,
                                        std::vector<RefusedLine> refused,
                                        const ImportOptions& options) {
  // The order matters twice: each rating step builds on the one before, and the first and last
  // elements become the bounds of the search for stored matches.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const auto& a, const auto& b) { return a.played_at < b.played_at; });
  auto session = pool.acquire_bulk_writer(ctx);
  if (!session) return common::Unexpected{session.error()};
  db::WriteSession& conn = *session;
  LargeCache cache(conn);
  auto known = ids_by_name(conn);
  if (!known) return common::Unexpected{known.error()};
  auto& ids = *known;
  auto before = ratings(conn);
  if (!before) return common::Unexpected{before.error()};
  // MAX over an empty table gives one row holding NULL, so the outer result tells of failure and
  // the inner optional of an empty store.
  auto newest = conn.fetch_one<std::optional<std::string>>(kNewest);
  if (!newest) return common::Unexpected{newest.error()};
  std::unordered_multimap<std::string, std::int64_t> stored;
  if (!matches.empty() && *newest) {
    auto keys = stored_between(conn, matches.front().played_at, matches.back().played_at);
    if (!keys) return common::Unexpected{keys.error()};
    stored = std::move(*keys);
  }

  ImportReport report;
  report.refused = std::move(refused);
  RatingsById created;
  const auto fresh = glicko::GlickoRating::new_player().rating;
  for (const auto& m : matches) {
    auto key = match_key(m.played_at, m.match_type, m.team1, m.team2, m.team1_score, m.team2_score);
    // Tested before the age check, so that importing the same file again reports duplicates
    // instead of refusing its older lines.
    if (auto same = stored.find(key); same != stored.end()) {
      report.duplicates.emplace_back(m.line, same->second);
      // Used up by this line. If the file holds the line twice and the store once, the second copy
      // goes on to the checks below like any other match.
      stored.erase(same);
      continue;
    }
    // The timestamps compare as text, which is time order in their fixed format. The limit is the
    // newest match from before the import, and a match of that same second passes.
    if (*newest && m.played_at < **newest) {
      report.refused.push_back(
          {m.line, "older than the newest stored match (" + **newest +
                       "): the ratings of every later match would have to be replayed"});
      continue;
    }
    // Names are checked before anything is written for the line, so a refused match leaves no new
    // player behind. Only the first missing name is reported.
    std::string missing;
    for (const auto* side : {&m.team1, &m.team2}) {
      for (const auto& name : *side) {
        if (!ids.contains(name) && !options.create_players && missing.empty()) missing = name;
      }
    }
    if (!missing.empty()) {
      report.refused.push_back(
          {m.line, "no player named \"" + missing + "\" (create them with --create-players)"});
      continue;
    }
    // Finds or creates. An unknown name gets this far only with create_players, and the new id
    // goes into the map so that later seats and lines find it.
    auto id_of = [&](const std::string& name) -> db::Result<std::int64_t> {
      if (auto it = ids.find(name); it != ids.end()) return it->second;
      auto id = conn.fetch_one<std::int64_t>(kInsertNamed, name);
      if (!id) return id;
      ids.emplace(name, *id);
      created[*id] = {*id, name, fresh, fresh};
      report.created_players.push_back(name);
      return id;
    };
    MatchEntry entry{m.match_type, 0, std::nullopt, 0, std::nullopt, m.team1_score, m.team2_score};
    // One index runs over both sides. In doubles 0 and 1 are team 1 and 2 and 3 are team 2; in
    // singles index 1 is already team 2's first player, hence the size test for team 1's second
    // seat.
    for (std::size_t i = 0; i < m.team1.size() + m.team2.size(); ++i) {
      const auto& name = i < m.team1.size() ? m.team1[i] : m.team2[i - m.team1.size()];
      auto id = id_of(name);
      if (!id) return common::Unexpected{id.error()};
      if (i == 0) entry.team1_player1 = *id;
      if (i == 1 && m.team1.size() == 2) entry.team1_player2 = *id;
      if (i == m.team1.size()) entry.team2_player1 = *id;
      if (i == m.team1.size() + 1) entry.team2_player2 = *id;
    }
    // Writes inside this session and does not commit, so a failure here gives up the matches
    // recorded before it as well.
    auto recorded = record_in(conn, entry, m.played_at);
    if (!recorded) return common::Unexpected{recorded.error().error};
    ++report.matches_added;
  }
  auto after = ratings(conn);
  if (!after) return common::Unexpected{after.error()};
  report.effects = effects(*before, created, *after);
  return finish(conn, std::move(report), options);
}

}  // namespace store
