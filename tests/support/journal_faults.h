// A disk that fills up at an exact point: a SQLite VFS over the default one
// whose rollback-journal writes fail with a chosen code once a budget of
// them is spent. SQLite writes a page's old content to the journal when a
// statement first changes it, so a budget of n fails the statement that
// needs the (n+1)-th page, as a real full disk does.
//
// While one exists it is the default VFS: connections opened then use it.
// One at a time; not thread-safe (a test drives it from one thread).
#pragma once

#include <sqlite3.h>

#include <optional>

namespace testing_support {

class JournalFaults {
 public:
  JournalFaults();
  ~JournalFaults();
  JournalFaults(const JournalFaults&) = delete;
  JournalFaults& operator=(const JournalFaults&) = delete;

  // After `writes` more journal writes succeed, every further one fails
  // with `code` (SQLITE_FULL, SQLITE_IOERR_WRITE, ...).
  void fail_after(int writes, int code = SQLITE_FULL);
  // Every write succeeds again.
  void heal() { budget_.reset(); }
  // Journal writes refused since the last fail_after().
  int refused() const { return refused_; }

  struct File;  // what the VFS opens: defined with it

 private:
  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out);
  static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset);

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_{};
  std::optional<int> budget_;
  int code_ = SQLITE_FULL;
  int refused_ = 0;
};

}  // namespace testing_support
