#include "main/server_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace app {

namespace {

// Opened for reading, which is all flock needs, and left readable by
// everyone (it holds nothing): a restore run as root may make the file
// before the service's user ever opens it.
common::Expected<int, std::string> open_lock_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return common::Unexpected{path + ": " + std::strerror(errno)};
  ::fchmod(fd, 0644);  // against the creator's umask; fails, harmlessly, for others
  return fd;
}

}  // namespace

std::string ServerLock::lock_path(const std::string& database_path) {
  return database_path + ".lock";
}

common::Expected<std::unique_ptr<ServerLock>, std::string> ServerLock::share(
    const std::string& database_path) {
  const std::string path = lock_path(database_path);
  auto fd = open_lock_file(path);
  if (!fd) return common::Unexpected{fd.error()};
  if (::flock(*fd, LOCK_SH | LOCK_NB) != 0) {
    std::fprintf(stderr, "Waiting for the restore that holds %s\n", path.c_str());
    std::fflush(stderr);
    int rc;
    while ((rc = ::flock(*fd, LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      std::string why = path + ": " + std::strerror(errno);
      ::close(*fd);
      return common::Unexpected{std::move(why)};
    }
  }
  return std::unique_ptr<ServerLock>(new ServerLock(*fd));
}

common::Expected<std::unique_ptr<ServerLock>, std::string> ServerLock::take_alone(
    const std::string& database_path) {
  const std::string path = lock_path(database_path);
  auto fd = open_lock_file(path);
  if (!fd) return common::Unexpected{fd.error()};
  if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    ::close(*fd);
    if (why == EWOULDBLOCK) {
      return common::Unexpected{"a server has " + database_path + " open (it holds " + path +
                                "); stop it first"};
    }
    return common::Unexpected{path + ": " + std::strerror(why)};
  }
  return std::unique_ptr<ServerLock>(new ServerLock(*fd));
}

ServerLock::~ServerLock() { ::close(fd_); }

}  // namespace app
