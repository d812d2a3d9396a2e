// Reading CSV records (RFC 4180, and what spreadsheets write: LF or CRLF
// line ends, a leading UTF-8 byte order mark) from a stdio stream, one
// record at a time, so that a file of any length is read in bounded memory.
// A record longer than kMaxRecordBytes or a NUL byte ends the reading: such
// a file is no CSV text (a binary file, or one huge line). Not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace csv {

struct Record {
  std::size_t line = 0;  // the line it starts on, from 1
  std::vector<std::string> fields;
  // Why its fields cannot be trusted: "not UTF-8", "a quoted field does
  // not end", "text after a quoted field". None for a sound record.
  std::optional<std::string> fault;
};

enum class Next { kRecord, kEnd, kTooLong, kBinary, kReadError };

class Reader {
 public:
  static constexpr std::size_t kMaxRecordBytes = 64 * 1024;

  explicit Reader(std::FILE* in) : in_(in) {}

  // The next record that is not an empty line. After kTooLong, kBinary or
  // kReadError, line() is where the reading stopped and nothing more is read.
  Next next(Record& record);
  std::size_t line() const { return line_; }

 private:
  int get();  // the next byte, or EOF
  int peek();

  std::FILE* in_;
  std::array<char, 64 * 1024> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool started_ = false;
  bool stopped_ = false;
  bool read_error_ = false;
  std::size_t line_ = 1;
};

}  // namespace csv
