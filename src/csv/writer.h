// Writing CSV as RFC 4180 has it: fields separated by commas, records ended
// by CRLF, a field quoted when it holds a comma, a quote, CR or LF (its
// quotes doubled). Text that people typed goes through text(), which
// neutralises what a spreadsheet would run as a formula; numbers go through
// number() and integer(), untouched.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace csv {

// A text cell as written: with a leading "'" when it starts with one of
// = + - @ TAB CR (a spreadsheet runs such a cell as a formula) or with
// "'" itself (so that reading back always drops exactly one), otherwise
// unchanged. restore_text() undoes it.
std::string neutralised(std::string_view text);
// One leading "'" dropped, if there is one.
std::string_view restore_text(std::string_view cell);

// `field` as one CSV field, quoted where needed, appended to `out`.
void append_field(std::string& out, std::string_view field);

// Rows into a stdio stream (which it does not own), through the stream's
// own buffer, so that nothing but one row is held. Not thread-safe.
class Writer {
 public:
  explicit Writer(std::FILE* out) : out_(out) {}

  // A header or other literal field, as it stands (quoted where needed).
  Writer& plain(std::string_view field);
  Writer& text(std::string_view cell);                            // neutralised
  Writer& optional_text(const std::optional<std::string>& cell);  // none: an empty field
  // The shortest text that reads back as the same double.
  Writer& number(double value);
  Writer& integer(std::int64_t value);
  Writer& optional_integer(const std::optional<std::int64_t>& value);  // none: an empty field
  Writer& empty();
  // CRLF; false once a write has failed (a full disk).
  bool end_row();
  // Flushes; false when anything written failed.
  bool finish();

 private:
  void put_separator();
  std::FILE* out_;
  std::string row_;
  bool first_ = true;
  bool failed_ = false;
};

}  // namespace csv
