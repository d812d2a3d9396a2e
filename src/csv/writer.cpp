/*
 * Builds one row at a time in row_ and hands it to the stream in end_row(). Each field method
 * first calls put_separator(), then appends its content. A failed write is remembered in failed_,
 * so checking finish() after the last end_row() covers every row.
 */
#include "csv/writer.h"

#include <fmt/format.h>

namespace csv {

std::string neutralised(std::string_view text) {
  // OWASP's list of characters that start a formula, and the quote that
  // marks one as neutralised.
  constexpr std::string_view kLeads = "=+-@\t\r'";
  std::string cell;
  cell.reserve(text.size() + 1);
  // "=1+1" becomes "'=1+1", and "'a" becomes "''a", so restore_text() gets both back.
  if (!text.empty() && kLeads.find(text.front()) != std::string_view::npos) cell.push_back('\'');
  cell.append(text.data(), text.size());
  return cell;
}

std::string_view restore_text(std::string_view cell) {
  if (!cell.empty() && cell.front() == '\'') cell.remove_prefix(1);
  return cell;
}

void append_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void Writer::put_separator() {
  if (!first_) row_ += ',';
  first_ = false;
}

Writer& Writer::plain(std::string_view field) {
  put_separator();
  append_field(row_, field);
  return *this;
}

Writer& Writer::text(std::string_view cell) {
  put_separator();
  // Neutralised before quoting, so the mark lands inside the quotes: =1,2 is written as "'=1,2".
  append_field(row_, neutralised(cell));
  return *this;
}

Writer& Writer::optional_text(const std::optional<std::string>& cell) {
  return cell ? text(*cell) : empty();
}

Writer& Writer::number(double value) {
  put_separator();
  fmt::format_to(std::back_inserter(row_), "{}", value);
  return *this;
}

Writer& Writer::integer(std::int64_t value) {
  put_separator();
  fmt::format_to(std::back_inserter(row_), "{}", value);
  return *this;
}

Writer& Writer::optional_integer(const std::optional<std::int64_t>& value) {
  return value ? integer(*value) : empty();
}

Writer& Writer::empty() {
  put_separator();
  return *this;
}

bool Writer::end_row() {
  row_ += "\r\n";
  // After a failure nothing more is written, but the row is still cleared below, so row_ does not
  // grow.
  if (!failed_ && std::fwrite(row_.data(), 1, row_.size(), out_) != row_.size()) failed_ = true;
  row_.clear();
  first_ = true;
  return !failed_;
}

bool Writer::finish() {
  // fwrite may only have filled the stream's buffer, so a full disk can first show here.
  if (std::fflush(out_) != 0 || std::ferror(out_)) failed_ = true;
  return !failed_;
}

}  // namespace csv
