/*
 * Runs a chain of checks over one open database and prints what they found. check_database passes
 * a single CheckReport from stage to stage inside one transaction, and the first non-empty failure
 * skips the stages after it. Foreign-key and ledger disagreements are counted in full, while their
 * lines are kept only up to a limit. run_check opens the file, prints the report and turns
 * passed() into the exit status.
 */
#include "main/check.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "db/profile_totals.h"
#include "main/db_file.h"

namespace app {

namespace {

// Ratings are copied from row to row, and a correction moves a row's two
// ends by one difference, so the ends agree to the last bit. But the
// player's edit page shows and stores ratings with one decimal, so saving a
// new name sets the rating up to half a tenth away from where the last
// match left it (and the next match starts there): no fault.
constexpr double kTolerance = 0.05 + 1e-9;

constexpr const char* kPlayers = "SELECT id, name, singles_rating, doubles_rating FROM players";
// Rows of a match that is gone are the foreign-key check's to report.
constexpr const char* kLedgerRows =
    "SELECT mp.player_id, m.match_type = 'doubles', mp.match_id, mp.rating_before, "
    "mp.rating_after FROM match_participants mp JOIN matches m ON m.id = mp.match_id "
    "ORDER BY mp.player_id, m.match_type = 'doubles', mp.match_id, mp.id";

// Finalizes on each way out of a check, so no early return leaves a statement open when
// check_database ends its transaction.
struct FinalizeStmt {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// Returns null when the SQL does not compile, which callers test before stepping. `failure` keeps
// its first message, since a later one is often just a consequence.
Statement prepare(sqlite3* db, const char* sql, std::string& failure) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK && failure.empty()) {
    failure = sqlite3_errmsg(db);
  }
  return Statement(raw);
}

// SQL NULL comes back as a null pointer and is read as empty text. The copy is needed because
// SQLite's buffer lasts only until the next step.
std::string text_of(sqlite3_stmt* s, int col) {
  auto text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return text ? text : "";
}

struct StoredPlayer {
  std::string name;
  double singles = 0;
  double doubles = 0;
};

// Checks the rows as a stream, remembering only the last row of the current player and format.
// This relies on the order of kLedgerRows: a group's rows must be adjacent and in match order. The
// caller must call end_group() after the last row, and the report and players must outlive this
// object.
class Ledger {
 public:
  Ledger(CheckReport& report, std::size_t shown,
         const std::map<std::int64_t, StoredPlayer>& players)
      : report_(report), shown_(shown), players_(players) {}

  // The first row of a group has no predecessor, so its start is not compared. If match 7 ended at
  // 1516.00, a match 9 starting at 1516.04 passes, being within 0.05, and one starting at 1516.20
  // is a fault.
  void row(std::int64_t player, bool doubles, std::int64_t match, double before, double after) {
    if (!group_ || group_->player != player || group_->doubles != doubles) {
      end_group();
      group_ = Group{player, doubles, match, after};
      return;
    }
    if (std::fabs(before - group_->after) > kTolerance) {
      fault(fmt::format("{}: match {} starts at {:.4f}, but match {} ended at {:.4f}",
                        who(player, doubles), match, before, group_->match, group_->after));
    }
    // The walk goes on from this row's own end even after a fault, so one break is reported once
    // and not again for each later match.
    group_->match = match;
    group_->after = after;
  }

  // Compares the group's final rating with the player's stored one for that format. Without an
  // open group it does nothing, which covers the first row and an empty table. A player without
  // matches forms no group, so that stored rating is not compared.
  void end_group() {
    if (!group_) return;
    auto found = players_.find(group_->player);
    if (found != players_.end()) {
      double stored = group_->doubles ? found->second.doubles : found->second.singles;
      if (std::fabs(stored - group_->after) > kTolerance) {
        fault(fmt::format(
            "{}: the stored rating is {:.4f}, but its last match ({}) ended at {:.4f}",
            who(group_->player, group_->doubles), stored, group_->match, group_->after));
      }
    }
    group_.reset();
  }

 private:
  struct Group {
    std::int64_t player;
    bool doubles;
    std::int64_t match;  // the last row's
    double after;
  };

  // A player id with no players row still gets a readable line, with "?" for the name.
  std::string who(std::int64_t player, bool doubles) const {
    auto found = players_.find(player);
    const std::string name = found == players_.end() ? "?" : found->second.name;
    return fmt::format("{} (player {}), {}", name, player, doubles ? "doubles" : "singles");
  }

  void fault(std::string line) {
    // Counted before the limit is applied, so the total stays right when the line is dropped.
    ++report_.ledger_faults;
    if (report_.ledger.size() < shown_) report_.ledger.push_back(std::move(line));
  }

  CheckReport& report_;
  std::size_t shown_;
  const std::map<std::int64_t, StoredPlayer>& players_;
  std::optional<Group> group_;
};

void check_foreign_keys(sqlite3* db, CheckReport& report, std::size_t shown) {
  auto stmt = prepare(db, "PRAGMA foreign_key_check", report.failure);
  if (!stmt) return;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    if (report.foreign_keys.size() < shown) {
      report.foreign_keys.push_back(
          fmt::format("{} row {} refers to a missing {} row", text_of(stmt.get(), 0),
                      sqlite3_column_int64(stmt.get(), 1), text_of(stmt.get(), 2)));
    }
    ++report.foreign_key_faults;
  }
}

// Loads all players before the match rows, because the ledger looks up names and stored ratings
// while it walks.
void check_ledger(sqlite3* db, CheckReport& report, std::size_t shown) {
  std::map<std::int64_t, StoredPlayer> players;
  auto listed = prepare(db, kPlayers, report.failure);
  if (!listed) return;
  while (sqlite3_step(listed.get()) == SQLITE_ROW) {
    players[sqlite3_column_int64(listed.get(), 0)] =
        StoredPlayer{text_of(listed.get(), 1), sqlite3_column_double(listed.get(), 2),
                     sqlite3_column_double(listed.get(), 3)};
  }
  report.players = players.size();
  auto rows = prepare(db, kLedgerRows, report.failure);
  if (!rows) return;
  Ledger ledger(report, shown, players);
  int rc;
  while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
    ++report.rows;
    ledger.row(sqlite3_column_int64(rows.get(), 0), sqlite3_column_int(rows.get(), 1) != 0,
               sqlite3_column_int64(rows.get(), 2), sqlite3_column_double(rows.get(), 3),
               sqlite3_column_double(rows.get(), 4));
  }
  // SQLITE_DONE is the normal end. Anything else means that the walk stopped early, and recording
  // it keeps a partly read ledger from passing.
  if (rc != SQLITE_DONE && report.failure.empty()) report.failure = sqlite3_errmsg(db);
  // No following row closes the last group, so without this call its stored rating would go
  // unchecked.
  ledger.end_group();
}

void check_profile_totals(sqlite3* db, CheckReport& report) {
  auto kept = prepare(
      db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'profile_seats'",
      report.failure);
  // The table is looked for first, because a query on a missing table fails to prepare and would
  // turn "not kept yet" into a failure.
  if (!kept || sqlite3_step(kept.get()) != SQLITE_ROW || sqlite3_column_int64(kept.get(), 0) == 0)
    return;
  report.profile_kept = true;
  auto drift = prepare(db, db::kProfileTotalsDrift, report.failure);
  if (!drift) return;
  if (sqlite3_step(drift.get()) != SQLITE_ROW) {
    if (report.failure.empty()) report.failure = sqlite3_errmsg(db);
    return;
  }
  // The query's four columns are read in the order of profile_faults: seats, player totals, pair
  // totals, partner rows.
  for (int i = 0; i < 4; ++i) {
    report.profile_faults[i] = static_cast<std::size_t>(sqlite3_column_int64(drift.get(), i));
  }
}

void print_lines(std::ostream& out, const std::vector<std::string>& lines) {
  for (const auto& line : lines) out << "  " << line << '\n';
}

}  // namespace

CheckReport check_database(sqlite3* db, std::size_t shown) {
  CheckReport report;
  // One read transaction: every part sees the same state of the file.
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    report.failure = sqlite3_errmsg(db);
    return report;
  }
  // Lines that report damage do not stop the later stages; only an error from the call itself
  // does.
  if (auto lines = db_file::integrity(db, static_cast<int>(shown)); lines) {
    report.integrity = std::move(*lines);
  } else {
    report.failure = lines.error();
  }
  if (report.failure.empty()) {
    // Comes before the stages that name tables and columns, so that a foreign file is reported as
    // a mismatch and not as a failed query.
    if (auto mismatch = db_file::schema_mismatch(db); !mismatch.empty()) report.failure = mismatch;
  }
  if (report.failure.empty()) check_foreign_keys(db, report, shown);
  if (report.failure.empty()) check_ledger(db, report, shown);
  if (report.failure.empty()) check_profile_totals(db, report);
  // Reached after a failed stage too, so the connection is not left inside the transaction.
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return report;
}

int run_check(const std::string& path, std::ostream& out) {
  auto db = db_file::open_existing(path, true);
  if (!db) {
    std::fprintf(stderr, "Check failed: %s\n", db.error().c_str());
    return 1;
  }
  const CheckReport report = check_database(db->get());
  out << "Checking " << path << '\n';
  // The list is empty when the integrity check could not run. Neither line is printed then, and
  // the failure below gives the reason.
  if (report.integrity == std::vector<std::string>{"ok"}) {
    out << "Integrity: ok\n";
  } else if (!report.integrity.empty()) {
    out << "Integrity: damaged\n";
    print_lines(out, report.integrity);
  }
  // After a failure the skipped stages still hold their initial zeros, which would print as "ok",
  // so none of their results are shown.
  if (report.failure.empty()) {
    if (report.foreign_key_faults == 0) {
      out << "Foreign keys: ok\n";
    } else {
      out << "Foreign keys: " << report.foreign_key_faults << " rows refer to missing rows\n";
      print_lines(out, report.foreign_keys);
    }
    if (report.ledger_faults == 0) {
      out << "Ledger: ok (" << report.players << " players, " << report.rows << " match rows)\n";
    } else {
      out << "Ledger: " << report.ledger_faults << " disagreements in " << report.rows
          << " match rows of " << report.players << " players\n";
      print_lines(out, report.ledger);
    }
    const auto& p = report.profile_faults;
    // Tested before the sum, since tables that are not kept leave all four counts at zero.
    if (!report.profile_kept) {
      out << "Profile totals: not kept yet (the server fills them when it starts)\n";
    } else if (p[0] + p[1] + p[2] + p[3] == 0) {
      out << "Profile totals: ok\n";
    } else {
      out << "Profile totals: rows that disagree with the matches: " << p[0] << " seats, " << p[1]
          << " player totals, " << p[2] << " pair totals, " << p[3] << " partner rows\n";
    }
  } else {
    out << "Not readable as a Rallyboard database: " << report.failure << '\n';
  }
  out << (report.passed() ? "Check passed\n" : "Check failed\n");
  out.flush();
  return report.passed() ? 0 : 1;
}

}  // namespace app
