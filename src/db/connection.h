// One SQLite connection with a cache of its prepared statements.
//
// Not thread-safe: a connection is used by one thread at a time, which the
// pool guarantees by leasing it. Statements are fixed SQL texts with `?`
// placeholders; arguments are bound in order, never pasted into the text.
//
// Rows are read into a scalar (one column) or into an aggregate whose fields
// take the columns in order. std::optional fields read NULL as empty. A
// mismatch is an error value, never a silent NULL or zero: arguments that do
// not match the statement's placeholders (SQLITE_RANGE), a result with
// another number of columns than the row has fields, or a value that does
// not fit its field, such as text or NULL read as an integer (SQLITE_MISMATCH).
#pragma once

#include <sqlite3.h>

#include <boost/pfr.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/error.h"

namespace db {

namespace detail {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
constexpr bool kIsRecord = std::is_aggregate_v<T> && !IsOptional<T>::value;

void bind(sqlite3_stmt* s, int i, std::int64_t v);
void bind(sqlite3_stmt* s, int i, double v);
void bind(sqlite3_stmt* s, int i, std::string_view v);
void bind(sqlite3_stmt* s, int i, std::nullopt_t);
inline void bind(sqlite3_stmt* s, int i, std::int32_t v) { bind(s, i, std::int64_t{v}); }
inline void bind(sqlite3_stmt* s, int i, const std::string& v) { bind(s, i, std::string_view(v)); }
inline void bind(sqlite3_stmt* s, int i, const char* v) { bind(s, i, std::string_view(v)); }
template <class T>
void bind(sqlite3_stmt* s, int i, const std::optional<T>& v) {
  if (v) {
    bind(s, i, *v);
  } else {
    bind(s, i, std::nullopt);
  }
}

// Each returns false when the column's value does not fit the field.
bool read(sqlite3_stmt* s, int col, std::int64_t& out);
bool read(sqlite3_stmt* s, int col, std::int32_t& out);
bool read(sqlite3_stmt* s, int col, double& out);
bool read(sqlite3_stmt* s, int col, std::string& out);
template <class T>
bool read(sqlite3_stmt* s, int col, std::optional<T>& out) {
  if (sqlite3_column_type(s, col) == SQLITE_NULL) {
    out.reset();
    return true;
  }
  if (!out) out.emplace();  // an engaged value keeps its capacity for the next row
  return read(s, col, *out);
}

template <class Row>
constexpr int column_count() {
  if constexpr (kIsRecord<Row>) {
    return static_cast<int>(boost::pfr::tuple_size_v<Row>);
  } else {
    return 1;
  }
}

// "column 2 (name) holds text, which does not fit an integer field"
std::string misfit(sqlite3_stmt* s, int col, const char* field_kind);
template <class T>
constexpr const char* kind_of(const T*) {
  if constexpr (std::is_same_v<T, double>) {
    return "a real";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "a text";
  } else {
    return "an integer";
  }
}
template <class T>
constexpr const char* kind_of(const std::optional<T>*) {
  return kind_of(static_cast<const T*>(nullptr));
}

// The current row's columns from `first` on into `row`; on a misfit, the
// error text.
template <class Row>
std::optional<std::string> read_row(sqlite3_stmt* s, Row& row, int first = 0) {
  std::optional<std::string> error;
  auto one = [&](auto& field, int i) {
    if (!error && !read(s, i, field)) {
      error =
          misfit(s, i, kind_of(static_cast<std::remove_reference_t<decltype(field)>*>(nullptr)));
    }
  };
  if constexpr (kIsRecord<Row>) {
    boost::pfr::for_each_field(
        row, [&](auto& field, std::size_t i) { one(field, first + static_cast<int>(i)); });
  } else {
    one(row, first);
  }
  return error;
}

// Resets and unbinds a cached statement when the call that used it ends.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* s) : s_(s) {}
  StatementUse(StatementUse&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
  StatementUse& operator=(StatementUse&&) = delete;
  ~StatementUse() {
    if (!s_) return;
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_;
};

}  // namespace detail

// The page-cache statement every connection is opened with: a bulk writer
// that enlarged its cache sets it back with this.
extern const char* const kConnectionCacheSize;

class Connection {
 public:
  // Opens (creating if missing) the file at `path`, taken literally as a
  // file name, and switches foreign-key enforcement on.
  static Result<std::unique_ptr<Connection>> open(const std::string& path);
  // The same, but a missing file is an error ("unable to open database
  // file") rather than made empty.
  static Result<std::unique_ptr<Connection>> open_existing(const std::string& path);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // How long a statement waits for a lock held by another connection
  // (kBusyTimeout unless changed; the pool shortens it for a writer that
  // already waited for its turn).
  static constexpr std::chrono::milliseconds kBusyTimeout{5000};
  void set_busy_timeout(std::chrono::milliseconds timeout) { busy_timeout_ = timeout; }

  // Runs SQL text without parameters or results (schema, pragmas).
  Result<Done> execute_script(const char* sql);

  // True when SQLite could open the file for reading only (it does so
  // without a word when the file or its folder is not writable).
  bool read_only() const { return sqlite3_db_readonly(db_.get(), "main") == 1; }

  // Runs a statement; the value is the number of rows it changed.
  template <class... Args>
  Result<std::int64_t> execute(const char* sql, const Args&... args) {
    auto use = start(sql, args...);
    if (!use) return common::Unexpected{use.error()};
    auto stmt = use->get();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return common::Unexpected{failure()};
    return std::int64_t{sqlite3_changes64(db_.get())};
  }

  template <class Row, class... Args>
  Result<std::vector<Row>> fetch_all(const char* sql, const Args&... args) {
    auto use = start_rows<Row>(sql, args...);
    if (!use) return common::Unexpected{use.error()};
    auto stmt = use->get();
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (auto misfit = detail::read_row(stmt, rows.emplace_back())) {
        return fail(SQLITE_MISMATCH, std::move(*misfit));
      }
    }
    if (rc != SQLITE_DONE) return common::Unexpected{failure()};
    return rows;
  }

  // For a one-to-many join folded as it is stepped: each row is `Head`'s
  // columns, the first an integer key, then `Tail`'s. Rows of one key must
  // come together (say, ORDER BY the key); `Head` is read from the first row
  // of its key only, `Tail` from every row, each into one record reused from
  // row to row (strings keep their capacity). Calls `each(head, tail)` per
  // row. Stops at the first misfit or failed step and returns its error.
  template <class Head, class Tail, class F, class... Args>
  Result<Done> for_each_grouped_row(const char* sql, F&& each, const Args&... args) {
    constexpr int kHead = detail::column_count<Head>();
    auto use = start(sql, args...);
    if (!use) return common::Unexpected{use.error()};
    auto stmt = use->get();
    if (int columns = sqlite3_column_count(stmt); columns != kHead + detail::column_count<Tail>()) {
      return fail(SQLITE_MISMATCH, "statement gives " + std::to_string(columns) +
                                       " columns for rows of " + std::to_string(kHead) + " + " +
                                       std::to_string(detail::column_count<Tail>()) + ": " + sql);
    }
    Head head{};
    Tail tail{};
    std::optional<std::int64_t> key;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::optional<std::string> misfit;
      if (sqlite3_column_type(stmt, 0) != SQLITE_INTEGER || key != sqlite3_column_int64(stmt, 0)) {
        misfit = detail::read_row(stmt, head);
        if (!misfit) key = sqlite3_column_int64(stmt, 0);
      }
      if (!misfit) misfit = detail::read_row(stmt, tail, kHead);
      if (misfit) return fail(SQLITE_MISMATCH, std::move(*misfit));
      each(std::as_const(head), std::as_const(tail));
    }
    if (rc != SQLITE_DONE) return common::Unexpected{failure()};
    return Done{};
  }

  // Each row read into one record reused from row to row (strings keep
  // their capacity) and handed to `each(row)` as it is stepped, so that a
  // long result is never held whole. Stops at the first misfit or failed
  // step and returns its error.
  template <class Row, class F, class... Args>
  Result<Done> for_each_row(const char* sql, F&& each, const Args&... args) {
    auto use = start_rows<Row>(sql, args...);
    if (!use) return common::Unexpected{use.error()};
    auto stmt = use->get();
    Row row{};
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (auto misfit = detail::read_row(stmt, row))
        return fail(SQLITE_MISMATCH, std::move(*misfit));
      each(std::as_const(row));
    }
    if (rc != SQLITE_DONE) return common::Unexpected{failure()};
    return Done{};
  }

  // At most one row: the first, or none.
  template <class Row, class... Args>
  Result<std::optional<Row>> fetch_optional(const char* sql, const Args&... args) {
    auto use = start_rows<Row>(sql, args...);
    if (!use) return common::Unexpected{use.error()};
    auto stmt = use->get();
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      std::optional<Row> row(std::in_place);
      if (auto misfit = detail::read_row(stmt, *row))
        return fail(SQLITE_MISMATCH, std::move(*misfit));
      return row;
    }
    if (rc != SQLITE_DONE) return common::Unexpected{failure()};
    return std::optional<Row>();
  }

  // Exactly one row; none is an error.
  template <class Row, class... Args>
  Result<Row> fetch_one(const char* sql, const Args&... args) {
    auto row = fetch_optional<Row>(sql, args...);
    if (!row) return common::Unexpected{row.error()};
    if (!*row) return fail("no rows returned by a query that expected to return at least one row");
    return std::move(**row);
  }

  // Inside BEGIN ... COMMIT or ROLLBACK.
  bool in_transaction() const { return !sqlite3_get_autocommit(db_.get()); }

  // Ends an open transaction; false when the ROLLBACK itself failed and the
  // connection is no longer fit for another user.
  bool roll_back();

  // Rows inserted, updated or deleted through this connection since it
  // opened (SQLite's count, triggers included).
  std::int64_t total_changes() const { return sqlite3_total_changes64(db_.get()); }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  Result<sqlite3_stmt*> prepare(const char* sql);

  // The error of the statement that just failed. Inside a Transaction, the
  // first error after which SQLite rolled back on its own is kept: it, not
  // a later "no transaction is active", is what the commit reports; so is
  // the first one that is not a refused row (see Error::row_refused).
  Error failure();

  template <class... Args>
  Result<detail::StatementUse> start(const char* sql, const Args&... args) {
    // Some errors (disk full, I/O) make SQLite roll back on its own; what
    // follows must not then commit piece by piece in autocommit mode.
    // The answer names the error that caused the rollback, as the commit would.
    if (in_transaction_ && sqlite3_get_autocommit(db_.get())) {
      if (rollback_cause_) return common::Unexpected{*rollback_cause_};
      return fail("the transaction was rolled back after an earlier error");
    }
    auto stmt = prepare(sql);
    if (!stmt) return common::Unexpected{stmt.error()};
    if (int wanted = sqlite3_bind_parameter_count(*stmt); wanted != int{sizeof...(Args)}) {
      return fail(SQLITE_RANGE, "statement takes " + std::to_string(wanted) + " arguments, " +
                                    std::to_string(sizeof...(Args)) + " given: " + sql);
    }
    int i = 0;
    (detail::bind(*stmt, ++i, args), ...);
    return detail::StatementUse(*stmt);
  }

  template <class Row, class... Args>
  Result<detail::StatementUse> start_rows(const char* sql, const Args&... args) {
    auto use = start(sql, args...);
    if (!use) return use;
    int columns = sqlite3_column_count(use->get());
    if (columns != detail::column_count<Row>()) {
      return fail(SQLITE_MISMATCH, "statement gives " + std::to_string(columns) +
                                       " columns for a row of " +
                                       std::to_string(detail::column_count<Row>()) + ": " + sql);
    }
    return use;
  }

  static Result<std::unique_ptr<Connection>> open_with(const std::string& path, int flags);

  friend class Transaction;
  friend class Pool;
  std::uint64_t pool_generation_ = 0;  // which of its pool's files it is on
  // SQLite's own busy handler sleeps up to 100 ms between tries, far longer
  // than a commit holds the lock: readers that meet one would idle the
  // whole time. Ours retries within about a millisecond.
  static int on_busy(void* self, int attempt);

  std::unique_ptr<sqlite3, detail::CloseDb> db_;
  std::chrono::milliseconds busy_timeout_ = kBusyTimeout;
  std::chrono::steady_clock::time_point busy_since_;
  bool in_transaction_ = false;          // set by Transaction
  std::optional<Error> rollback_cause_;  // see failure()
  // The first failure inside a Transaction other than a refused row: SQLite
  // may have undone only that statement (a full disk often does), and a
  // commit after it would store the write in part.
  std::optional<Error> first_fault_;
  // Keyed by the SQL text; looked up by string_view without a copy.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, detail::StmtPtr, TextHash, std::equal_to<>> statements_;
};

}  // namespace db
