// A message body kept in a file instead of memory: an answer too long to
// build whole (an export) or an upload too long to hold (an import). The
// file is anonymous: unlinked as soon as it is made, so that it goes with
// its last descriptor, whatever way the process ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/expected.h"

namespace http {

class BodyFile {
 public:
  // A new empty file in `directory` (TMPDIR, else /tmp, when empty); the
  // error is the system's description.
  static common::Expected<std::shared_ptr<BodyFile>, std::string> create(
      const std::string& directory = {});

  ~BodyFile();
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  int fd() const { return fd_; }
  // Bytes in the file now; 0 when that cannot be told.
  std::uint64_t size() const;

  // A stdio stream on a duplicate of the descriptor, at its start, for one
  // writer or reader at a time; null when one cannot be had.
  struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  using Stream = std::unique_ptr<std::FILE, CloseFile>;
  Stream open(const char* mode) const;

 private:
  explicit BodyFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace http
