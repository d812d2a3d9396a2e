/*
 * Keeps a body in a nameless temporary file: create() opens it, the object owns that descriptor,
 * and open() gives out streams on duplicates, so closing a stream leaves the file in place.
 */
#include "http/body_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace http {

common::Expected<std::shared_ptr<BodyFile>, std::string> BodyFile::create(
    const std::string& directory) {
  std::string dir = directory;
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    dir = tmp && *tmp ? tmp : "/tmp";
  }
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without O_TMPFILE: a named file, unlinked at once.
    std::string path = dir + "/rallyboard-XXXXXX";
    // Fills in the X's of `path` in place, so the unlink below removes the name really made.
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return common::Unexpected{std::string(std::strerror(errno))};
    ::unlink(path.c_str());
  }
  return std::shared_ptr<BodyFile>(new BodyFile(fd));
}

BodyFile::~BodyFile() { ::close(fd_); }

std::uint64_t BodyFile::size() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

BodyFile::Stream BodyFile::open(const char* mode) const {
  int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  // Duplicates share one file offset, so this also moves any stream opened earlier.
  if (::lseek(copy, 0, SEEK_SET) < 0) {
    ::close(copy);
    return nullptr;
  }
  std::FILE* f = ::fdopen(copy, mode);
  // fdopen() takes over the descriptor only when it succeeds.
  if (!f) ::close(copy);
  return Stream(f);
}

}  // namespace http
