/*
 * Opens, checks and copies SQLite database files, reporting failures as text. open_existing gives
 * the connection that integrity, schema_mismatch, counts and copy_into read from.
 * PendingFile::create makes an empty file beside the destination, which copy_into can fill because
 * it opens only files that exist. commit then syncs it and renames it into place, and the
 * destructor removes it if that did not happen.
 */
#include "main/db_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace app::db_file {

namespace {

// A writer commits in milliseconds; a copy or check that meets its lock
// waits that long before it gives up.
constexpr int kBusyMilliseconds = 10000;

// Reads errno, so it must run before another call can change it.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// A bare file name such as "data.db" has no parent, and an empty path could be neither opened nor
// examined, so "." stands in.
std::string folder_of(const std::string& path) {
  auto parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

struct FinalizeStmt {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// The message is copied at once, since the next call on the connection may replace it.
common::Expected<Statement, std::string> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    return common::Unexpected{std::string(sqlite3_errmsg(db))};
  }
  return Statement(raw);
}

common::Expected<std::int64_t, std::string> count_of(sqlite3* db, const char* sql) {
  auto stmt = prepare(db, sql);
  if (!stmt) return common::Unexpected{stmt.error()};
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) {
    return common::Unexpected{std::string(sqlite3_errmsg(db))};
  }
  return std::int64_t{sqlite3_column_int64(stmt->get(), 0)};
}

// Best effort: errors are ignored, because the rename it follows has already taken place.
void fsync_path(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// An empty result means success, including the cases where nothing had to change. For root it
// switches the process to the folder's owner, so that files made afterwards belong to that user
// and not to root.
std::string act_as_owner_of_folder(const std::string& path) {
  if (::geteuid() != 0) return {};
  const std::string folder = folder_of(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return system_error(folder);
  if (st.st_uid == 0) return {};
  // Groups go first and the user last, because after giving up root the process may no longer
  // change its groups. Setting the real, effective and saved ids together leaves no way back to
  // root.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(st.st_gid, st.st_gid, st.st_gid) != 0 ||
      ::setresuid(st.st_uid, st.st_uid, st.st_uid) != 0) {
    return system_error("cannot act as the owner of " + folder);
  }
  return {};
}

common::Expected<Handle, std::string> open_existing(const std::string& path, bool read_only) {
  sqlite3* raw = nullptr;
  // Without SQLITE_OPEN_CREATE a mistyped path is an error instead of a new empty database.
  // NOMUTEX means that one connection must not be used by two threads at once.
  const int flags =
      (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Taken over before rc is tested, because SQLite usually hands back a connection even when
  // opening fails, and that one needs closing too.
  Handle db(raw);
  if (rc != SQLITE_OK) {
    return common::Unexpected{path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc))};
  }
  sqlite3_busy_timeout(raw, kBusyMilliseconds);
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

// An intact database yields the single line "ok", so an empty list is not the sign of success.
// `limit` caps how many problems are listed.
common::Expected<std::vector<std::string>, std::string> integrity(sqlite3* db, int limit) {
  const std::string sql = "PRAGMA integrity_check(" + std::to_string(limit) + ")";
  auto stmt = prepare(db, sql.c_str());
  if (!stmt) return common::Unexpected{stmt.error()};
  std::vector<std::string> lines;
  int rc;
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
    auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
    lines.emplace_back(text ? text : "");
  }
  // A run that breaks off is an error, so a partial list is not mistaken for the full result.
  if (rc != SQLITE_DONE) return common::Unexpected{std::string(sqlite3_errmsg(db))};
  return lines;
}

// Returns an empty string when every listed column exists, otherwise the first one missing or a
// database error. A missing table has no columns and is reported through its "id". Extra columns
// and column types are not looked at.
std::string schema_mismatch(sqlite3* db) {
  struct Table {
    const char* name;
    std::vector<const char*> columns;
  };
  const Table tables[] = {
      {"players", {"id", "name", "email", "singles_rating", "doubles_rating"}},
      {"sessions", {"id", "start_time", "end_time", "summary_sent"}},
      {"matches", {"id", "session_id", "match_type", "timestamp", "team1_score", "team2_score"}},
      {"match_participants",
       {"id", "match_id", "player_id", "team", "rating_before", "rating_after", "rating_change"}},
  };
  auto stmt = prepare(db, "SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?");
  if (!stmt) return stmt.error();
  for (const auto& table : tables) {
    for (const char* column : table.columns) {
      // A statement must be reset before it can be bound again; on the first pass this does
      // nothing.
      sqlite3_reset(stmt->get());
      sqlite3_bind_text(stmt->get(), 1, table.name, -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt->get(), 2, column, -1, SQLITE_STATIC);
      if (sqlite3_step(stmt->get()) != SQLITE_ROW) return sqlite3_errmsg(db);
      if (sqlite3_column_int64(stmt->get(), 0) == 0) {
        return std::string("no column ") + column + " in table " + table.name;
      }
    }
  }
  return {};
}

common::Expected<Counts, std::string> counts(sqlite3* db) {
  auto players = count_of(db, "SELECT COUNT(*) FROM players");
  if (!players) return common::Unexpected{players.error()};
  auto matches = count_of(db, "SELECT COUNT(*) FROM matches");
  if (!matches) return common::Unexpected{matches.error()};
  return Counts{*players, *matches};
}

common::Expected<std::unique_ptr<PendingFile>, std::string> PendingFile::create(
    const std::string& dest) {
  // mkostemp replaces the X's in place with a unique ending. Staying in the destination's folder
  // keeps both names on one file system, which rename needs. The file is created for its owner
  // alone, and the rename keeps that mode.
  std::string pattern = dest + ".tmp-XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return common::Unexpected{system_error("cannot write in " + folder_of(dest))};
  ::close(fd);
  return std::unique_ptr<PendingFile>(new PendingFile(dest, std::move(pattern)));
}

PendingFile::~PendingFile() {
  if (committed_) return;
  ::unlink(path_.c_str());
  // What SQLite may have left beside it after a failed write.
  ::unlink((path_ + "-journal").c_str());
}

common::Expected<std::int64_t, std::string> PendingFile::commit() {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::Unexpected{system_error(path_)};
  struct stat st {};
  // The data is synced before the rename, or a crash could leave the final name on incomplete
  // contents.
  const bool synced = ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
  // close may overwrite errno, which the message below still needs.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (!synced) return common::Unexpected{system_error(path_)};
  if (::rename(path_.c_str(), dest_.c_str()) != 0) {
    return common::Unexpected{system_error("cannot rename " + path_ + " to " + dest_)};
  }
  // Set only after the rename, so that each earlier failure leaves the file for the destructor to
  // delete. The folder sync below makes the new name itself durable.
  committed_ = true;
  fsync_path(folder_of(dest_), O_RDONLY | O_DIRECTORY);
  return std::int64_t{st.st_size};
}

common::Expected<std::int64_t, std::string> copy_into(sqlite3* source, const std::string& dest) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(dest.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Handle target(raw);
  if (rc != SQLITE_OK) {
    return common::Unexpected{dest + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc))};
  }
  sqlite3_backup* backup = sqlite3_backup_init(raw, "main", source, "main");
  if (!backup) return common::Unexpected{std::string(sqlite3_errmsg(raw))};
  // All pages in one step, under one read lock: stepping in pieces would
  // start over after every commit of a busy server and might never end.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMilliseconds);
  // BUSY and LOCKED are temporary, so the step is repeated every 5 ms until the deadline. After
  // that rc still holds the code, and it is reported as the error.
  while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Must be read before sqlite3_backup_finish, which frees the backup object.
  const int pages = sqlite3_backup_pagecount(backup);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    return common::Unexpected{std::string(sqlite3_errstr(rc)) + " (" + sqlite3_errmsg(raw) + ")"};
  }
  // The copy keeps the source's journal mode; a file left in WAL mode would
  // need its -wal beside it wherever it is moved.
  if (sqlite3_exec(raw, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return common::Unexpected{std::string(sqlite3_errmsg(raw))};
  }
  // The result counts pages, while commit returns bytes.
  return std::int64_t{pages};
}

}  // namespace app::db_file
