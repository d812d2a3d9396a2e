// How a restore knows that a server has the database open: each server
// holds a shared lock (flock) on "{database path}.lock" for as long as it
// runs, and a restore takes the exclusive lock without waiting, which fails
// while any server holds its share. The lock is a file of its own, not the
// database: SQLite's POSIX locks on the database would be dropped by the
// close of any other descriptor of it in the same process. The kernel lets
// go of a lock when its holder ends, however it ends, so a crashed server
// leaves nothing to clean up.
#pragma once

#include <memory>
#include <string>

#include "common/expected.h"

namespace app {

class ServerLock {
 public:
  static std::string lock_path(const std::string& database_path);

  // The server's share; waits for a restore that holds the lock to finish.
  // An error when the lock file cannot be made (a read-only folder, where a
  // restore could not replace the file either).
  static common::Expected<std::unique_ptr<ServerLock>, std::string> share(
      const std::string& database_path);
  // A restore's lock; the error says that a server holds its share, or why
  // the lock file cannot be made.
  static common::Expected<std::unique_ptr<ServerLock>, std::string> take_alone(
      const std::string& database_path);

  ~ServerLock();
  ServerLock(const ServerLock&) = delete;
  ServerLock& operator=(const ServerLock&) = delete;

 private:
  explicit ServerLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace app
