#include "db/connection.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <thread>

#include "db/library.h"

namespace db {

namespace {

// Page cache per connection (SQLite's default is 2 MB). A club's years of
// sessions outgrow 2 MB, and the home page's counts then read the file
// through the OS on every request: 8 MB kept them ten times faster at
// 100,000 matches, at most 40 MB for the pool.
constexpr const char* kCacheSize = "PRAGMA cache_size = -8192";

// A write's savepoints and statements keep the pages they change in a
// statement journal, which SQLite writes to a temporary file once it passes
// 64 KiB: a recording, through the kept tables' triggers, touches more than
// that, and spilled some 160 small writes to the file per recording. Kept in
// memory, the journal lives only as long as the savepoint.
constexpr const char* kTempStore = "PRAGMA temp_store = MEMORY";

}  // namespace

const char* const kConnectionCacheSize = kCacheSize;

namespace detail {

void bind(sqlite3_stmt* s, int i, std::int64_t v) { sqlite3_bind_int64(s, i, v); }
void bind(sqlite3_stmt* s, int i, double v) { sqlite3_bind_double(s, i, v); }
// SQLITE_STATIC is safe: the caller's argument outlives the statement's use,
// and StatementUse clears the bindings before the call returns.
void bind(sqlite3_stmt* s, int i, std::string_view v) {
  sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
}
void bind(sqlite3_stmt* s, int i, std::nullopt_t) { sqlite3_bind_null(s, i); }

// SQLite converts any value to any type without complaint ('abc' reads as
// 0); only an integer is read as an integer, and only a number as a real.
bool read(sqlite3_stmt* s, int col, std::int64_t& out) {
  if (sqlite3_column_type(s, col) != SQLITE_INTEGER) return false;
  out = sqlite3_column_int64(s, col);
  return true;
}
bool read(sqlite3_stmt* s, int col, std::int32_t& out) {
  std::int64_t wide = 0;
  if (!read(s, col, wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
  out = static_cast<std::int32_t>(wide);
  return true;
}
bool read(sqlite3_stmt* s, int col, double& out) {
  int type = sqlite3_column_type(s, col);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return false;
  out = sqlite3_column_double(s, col);
  return true;
}
bool read(sqlite3_stmt* s, int col, std::string& out) {
  auto text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  if (!text) return false;  // NULL (or out of memory)
  out.assign(text, static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
  return true;
}

std::string misfit(sqlite3_stmt* s, int col, const char* field_kind) {
  static constexpr const char* kTypeNames[] = {"",     "an integer", "a real",
                                               "text", "a blob",     "NULL"};
  int type = sqlite3_column_type(s, col);
  const char* name = sqlite3_column_name(s, col);
  std::string holds = type >= 1 && type <= 5 ? kTypeNames[type] : "a value";
  if (type == SQLITE_INTEGER && std::string_view(field_kind) == "an integer") {
    holds = "an integer out of range";
  }
  return "column " + std::to_string(col + 1) + " (" + (name ? name : "?") + ") holds " + holds +
         ", which does not fit " + field_kind + " field";
}

}  // namespace detail

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Result<std::unique_ptr<Connection>> Connection::open_existing(const std::string& path) {
  return open_with(path, SQLITE_OPEN_READWRITE);
}

Result<std::unique_ptr<Connection>> Connection::open_with(const std::string& path, int flags) {
  configure_sqlite();
  sqlite3* raw = nullptr;
  // NOMUTEX: the pool hands a connection to one thread at a time.
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<Connection> conn(new Connection(raw));
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return fail(raw ? sqlite3_extended_errcode(raw) : rc, message + ": " + path);
  }
  sqlite3_busy_handler(conn->db_.get(), &Connection::on_busy, conn.get());
  // Only speed-ups: a failure changes nothing else.
  (void)conn->execute_script(kCacheSize);
  (void)conn->execute_script(kTempStore);
  if (auto on = conn->execute_script("PRAGMA foreign_keys = ON"); !on) {
    return common::Unexpected{on.error()};
  }
  return conn;
}

int Connection::on_busy(void* self, int attempt) {
  auto* conn = static_cast<Connection*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) conn->busy_since_ = now;
  if (now - conn->busy_since_ >= conn->busy_timeout_) return 0;
  // 50 µs doubling to 1.6 ms, then 1.6 ms a try.
  std::this_thread::sleep_for(std::chrono::microseconds(50 << std::min(attempt, 5)));
  return 1;
}

Result<Done> Connection::execute_script(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
    Error error = failure();
    if (message) error.message = message;
    sqlite3_free(message);
    return common::Unexpected{std::move(error)};
  }
  return Done{};
}

Error Connection::failure() {
  Error error{sqlite3_extended_errcode(db_.get()), sqlite3_errmsg(db_.get())};
  if (in_transaction_ && sqlite3_get_autocommit(db_.get()) && !rollback_cause_) {
    rollback_cause_ = error;
  }
  if (in_transaction_ && !error.row_refused() && !first_fault_) first_fault_ = error;
  return error;
}

bool Connection::roll_back() {
  if (!in_transaction()) return true;
  return sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK &&
         !in_transaction();
}

Result<sqlite3_stmt*> Connection::prepare(const char* sql) {
  auto it = statements_.find(std::string_view(sql));
  if (it != statements_.end()) return it->second.get();
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
      SQLITE_OK) {
    return common::Unexpected{failure()};
  }
  detail::StmtPtr stmt(raw);
  return statements_.emplace(sql, std::move(stmt)).first->second.get();
}

}  // namespace db
