/*
 * Turns a byte stream into CSV records with a small state machine. next() draws its bytes through
 * get() and peek(), which refill one fixed buffer, and it keeps the line count as it goes. A
 * malformed record still comes back as kRecord with its fault set, whereas the end of input, a
 * NUL, an overlong record or a read error stops the reader for good.
 */
#include "csv/reader.h"

#include "common/utf8.h"

namespace csv {

int Reader::peek() {
  if (pos_ == end_) {
    if (read_error_) return EOF;
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), in_);
    pos_ = 0;
    if (end_ == 0) {
      read_error_ = std::ferror(in_) != 0;
      return EOF;
    }
  }
  return static_cast<unsigned char>(buffer_[pos_]);
}

int Reader::get() {
  int c = peek();
  if (c != EOF) ++pos_;
  return c;
}

Next Reader::next(Record& record) {
  if (stopped_) return Next::kEnd;
  if (!started_) {
    started_ = true;
    // A byte order mark, as some spreadsheets write it, is no part of the first field.
    constexpr unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
    if (peek() == kBom[0] && end_ - pos_ >= 3 &&
        static_cast<unsigned char>(buffer_[pos_ + 1]) == kBom[1] &&
        static_cast<unsigned char>(buffer_[pos_ + 2]) == kBom[2]) {
      pos_ += 3;
    }
  }
  // Empty lines between records are skipped.
  for (;;) {
    int c = peek();
    if (c == '\n') {
      get();
      ++line_;
    } else if (c == '\r') {
      get();
      if (peek() == '\n') get();
      ++line_;
    } else {
      break;
    }
  }
  // Taken after the blank lines are skipped and before line breaks inside quoted fields advance
  // line_, so it names the record's first line.
  record.line = line_;
  record.fields.clear();
  record.fault.reset();
  if (peek() == EOF) {
    stopped_ = true;
    return read_error_ ? Next::kReadError : Next::kEnd;
  }

  enum class State { kFieldStart, kUnquoted, kQuoted, kQuoteSeen };
  State state = State::kFieldStart;
  std::string field;
  std::size_t bytes = 0;
  auto stop = [&](Next why) {
    stopped_ = true;
    return why;
  };
  for (;;) {
    int c = get();
    if (c == EOF) {
      if (read_error_) return stop(Next::kReadError);
      // The last record needs no line end: "a," at the end of input yields "a" and an empty field.
      if (state == State::kQuoted) record.fault = "a quoted field does not end";
      record.fields.push_back(std::move(field));
      break;
    }
    if (c == '\0') return stop(Next::kBinary);
    // Counts raw bytes, quotes and commas included, which also bounds the memory that an unclosed
    // quote can take.
    if (++bytes > kMaxRecordBytes) return stop(Next::kTooLong);
    bool line_end = c == '\n' || c == '\r';
    if (state == State::kQuoted) {
      if (c == '"') {
        state = State::kQuoteSeen;
      } else {
        if (c == '\n') ++line_;
        field += static_cast<char>(c);
      }
      continue;
    }
    if (c == ',' || line_end) {
      record.fields.push_back(std::move(field));
      field.clear();
      state = State::kFieldStart;
      if (!line_end) continue;
      if (c == '\r' && peek() == '\n') get();
      ++line_;
      break;
    }
    // The quote just seen either closed the field or is half of a doubled one: "a""b" gives a"b,
    // while "a"b sets the fault and reads on as ab.
    if (state == State::kQuoteSeen) {
      if (c == '"') {
        field += '"';
        state = State::kQuoted;
        continue;
      }
      if (!record.fault) record.fault = "text after a quoted field";
      state = State::kUnquoted;
    } else if (state == State::kFieldStart && c == '"') {
      state = State::kQuoted;
      continue;
    }
    state = State::kUnquoted;
    field += static_cast<char>(c);
  }
  if (!record.fault) {
    for (const auto& f : record.fields) {
      if (!common::utf8::is_valid(f)) {
        record.fault = "not UTF-8";
        break;
      }
    }
  }
  return Next::kRecord;
}

}  // namespace csv
