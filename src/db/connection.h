// One SQLite connection with a cache of its prepared statements.
//
// Not thread-safe: a connection is used by one thread at a time, which the
// pool guarantees by leasing it. Statements are fixed SQL texts with `?`
// placeholders; arguments are bound in order, never pasted into the text.
//
// Rows are read into a scalar (one column) or into an aggregate whose fields
// take the columns in order. std::optional fields read NULL as empty.
#pragma once

#include <sqlite3.h>

#include <boost/pfr.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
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

void read(sqlite3_stmt* s, int col, std::int64_t& out);
void read(sqlite3_stmt* s, int col, std::int32_t& out);
void read(sqlite3_stmt* s, int col, double& out);
void read(sqlite3_stmt* s, int col, std::string& out);
template <class T>
void read(sqlite3_stmt* s, int col, std::optional<T>& out) {
  if (sqlite3_column_type(s, col) == SQLITE_NULL) {
    out.reset();
  } else {
    read(s, col, out.emplace());
  }
}

template <class Row>
Row read_row(sqlite3_stmt* s) {
  Row row{};
  if constexpr (kIsRecord<Row>) {
    boost::pfr::for_each_field(
        row, [s](auto& field, std::size_t i) { read(s, static_cast<int>(i), field); });
  } else {
    read(s, 0, row);
  }
  return row;
}

// Resets and unbinds a cached statement when the call that used it ends.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* s) : s_(s) {}
  ~StatementUse() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_;
};

}  // namespace detail

class Connection {
 public:
  // Opens (creating if missing) the file at `path`, taken literally as a
  // file name, and switches foreign-key enforcement on.
  static Result<std::unique_ptr<Connection>> open(const std::string& path);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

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
    auto stmt = (*use)->get();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db_.get()));
    return std::int64_t{sqlite3_changes64(db_.get())};
  }

  template <class Row, class... Args>
  Result<std::vector<Row>> fetch_all(const char* sql, const Args&... args) {
    auto use = start(sql, args...);
    if (!use) return common::Unexpected{use.error()};
    auto stmt = (*use)->get();
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) rows.push_back(detail::read_row<Row>(stmt));
    if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db_.get()));
    return rows;
  }

  // At most one row: the first, or none.
  template <class Row, class... Args>
  Result<std::optional<Row>> fetch_optional(const char* sql, const Args&... args) {
    auto use = start(sql, args...);
    if (!use) return common::Unexpected{use.error()};
    auto stmt = (*use)->get();
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return std::optional<Row>(detail::read_row<Row>(stmt));
    if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db_.get()));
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

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  Result<sqlite3_stmt*> prepare(const char* sql);

  template <class... Args>
  Result<std::unique_ptr<detail::StatementUse>> start(const char* sql, const Args&... args) {
    // Some errors (disk full, I/O) make SQLite roll back on its own; what
    // follows must not then commit piece by piece in autocommit mode.
    if (in_transaction_ && sqlite3_get_autocommit(db_.get())) {
      return fail("the transaction was rolled back after an earlier error");
    }
    auto stmt = prepare(sql);
    if (!stmt) return common::Unexpected{stmt.error()};
    auto use = std::make_unique<detail::StatementUse>(*stmt);
    int i = 0;
    (detail::bind(*stmt, ++i, args), ...);
    return use;
  }

  friend class Transaction;
  std::unique_ptr<sqlite3, detail::CloseDb> db_;
  bool in_transaction_ = false;  // set by Transaction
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
