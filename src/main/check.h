// `rallyboard check [FILE]`: whether a database file is sound, for an
// organiser who worries. Reads only, in one read transaction (one state of
// the file, while a server may go on writing).
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace app {

struct CheckReport {
  std::vector<std::string> integrity;     // PRAGMA integrity_check's lines; {"ok"} when whole
  std::vector<std::string> foreign_keys;  // rows whose parent is missing, the first few
  std::size_t foreign_key_faults = 0;
  // The ledger: per player and format, in recording order (match id, then
  // row id), each participant row starts at the rating the previous one
  // ended at, and the stored rating is the last row's end. Disagreements,
  // the first few, as lines naming the player, format and matches.
  std::vector<std::string> ledger;
  std::size_t ledger_faults = 0;
  std::size_t players = 0;
  std::size_t rows = 0;
  // The tables the profile reads, kept by triggers, against a fresh count:
  // rows in one and not the other per table (seats, player totals, pair
  // totals, partner rows). Not kept: a file no server of this version has
  // opened yet, which fills them on its start; no fault.
  bool profile_kept = false;
  std::size_t profile_faults[4] = {0, 0, 0, 0};
  std::string failure;  // the file could not be read as ours; empty otherwise

  bool passed() const {
    return failure.empty() && integrity == std::vector<std::string>{"ok"} &&
           foreign_key_faults == 0 && ledger_faults == 0 && profile_faults[0] == 0 &&
           profile_faults[1] == 0 && profile_faults[2] == 0 && profile_faults[3] == 0;
  }
};

// At most `shown` lines of each kind of disagreement are kept.
CheckReport check_database(sqlite3* db, std::size_t shown = 5);

// Prints the report of the file at `path` to `out` (a file that cannot be
// opened: one line on standard error); the exit status: 0 when it passed.
int run_check(const std::string& path, std::ostream& out);

}  // namespace app
