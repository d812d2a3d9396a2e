// Whole database files, for the maintenance commands (backup, restore,
// check): opened without being created or migrated, copied with SQLite's
// online backup API, checked, and put in place with a rename so that no
// half-written file is ever at the final path. Each call works on the
// connection or path it is given; none is thread-safe for one connection.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/expected.h"

namespace app::db_file {

struct CloseSqlite {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Handle = std::unique_ptr<sqlite3, CloseSqlite>;

// Opens the existing file at `path` (never creates it) with a busy timeout
// of some seconds, read-only when `read_only`; the error is SQLite's text.
common::Expected<Handle, std::string> open_existing(const std::string& path, bool read_only);

// The lines of PRAGMA integrity_check, at most `limit` of them: {"ok"} for
// a whole file; the error is SQLite's text when it cannot even run.
common::Expected<std::vector<std::string>, std::string> integrity(sqlite3* db, int limit = 10);

// Empty when the file has the tables and columns this program reads and
// writes; otherwise what is missing ("no table match_participants").
std::string schema_mismatch(sqlite3* db);

struct Counts {
  std::int64_t players = 0;
  std::int64_t matches = 0;
};
common::Expected<Counts, std::string> counts(sqlite3* db);

// Run as root, takes on the identity (user, group, no other groups) of the
// owner of the folder that holds `path` when that is another user, for
// good: root must not write by name in a folder another user can change
// (the user could put a link there to any file), and what it writes then
// belongs to that owner. Empty when done or not needed; else why not.
std::string act_as_owner_of_folder(const std::string& path);

// A file in `dest`'s folder that is removed when this goes out of scope
// unless it was renamed onto `dest` by commit(): what is not committed is
// never left behind.
class PendingFile {
 public:
  // Creates the empty file "{dest}.tmp-XXXXXX" (mode 0600); the error names
  // the folder and the system's reason.
  static common::Expected<std::unique_ptr<PendingFile>, std::string> create(
      const std::string& dest);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& path() const { return path_; }
  // Flushes the file to disk, renames it onto the destination and flushes
  // the folder, so that after a crash the path holds the old file or the
  // whole new one.
  common::Expected<std::int64_t, std::string> commit();  // the file's size

 private:
  PendingFile(std::string dest, std::string path)
      : dest_(std::move(dest)), path_(std::move(path)) {}
  std::string dest_;
  std::string path_;
  bool committed_ = false;
};

// Copies the whole database of `source` into the (empty) file at `dest`
// with the online backup API, in one step: the copy is one consistent
// state, commits of other connections wait for it or come after it. Waits
// some seconds for a writer's lock. The error is SQLite's text.
common::Expected<std::int64_t, std::string> copy_into(sqlite3* source, const std::string& dest);

}  // namespace app::db_file
