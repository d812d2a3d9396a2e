// `rallyboard backup DEST` and `rallyboard restore SRC`: copies of the
// database file taken and put back while nothing is half-written.
#pragma once

#include <cstddef>
#include <string>

namespace app {

inline constexpr std::size_t kDefaultBackupKeep = 14;

// BACKUP_KEEP, read now: kDefaultBackupKeep when unset, and, with a line on
// standard error, when it is not a whole number.
std::size_t backup_keep_from_environment();

// Copies the database at `database_path` with the online backup API (a
// server may go on recording; each recording is wholly in the copy or
// after it) into a file beside `dest`, checks the copy's integrity and
// renames it onto `dest`. A `dest` that is a folder gets a dated name,
// "{stem}-YYYYMMDD-HHMMSS.db" (UTC), and afterwards only the newest `keep`
// such copies of that stem stay in it (0 keeps all). Prints one line, the
// file, its size and its counts of players and matches; on failure one
// line "Backup failed: ..." on standard error, nothing left at `dest`, and
// the exit status 1.
int run_backup(const std::string& database_path, const std::string& dest, std::size_t keep);

// Replaces the database at `database_path` by a copy of `source`, after
// checking that `source` opens, passes the integrity check and has this
// program's tables. Refused while a server has the file open (see
// main/server_lock.h). The copy is made beside the target, given the
// target's owner and mode, and renamed onto it, so that a crash leaves the
// old file or the new one; the old file stays as "{path}.before-restore".
// One line on success; "Restore refused: ..." or "Restore failed: ..." on
// standard error and the exit status 1 otherwise, the target untouched.
int run_restore(const std::string& database_path, const std::string& source);

}  // namespace app
