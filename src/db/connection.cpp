#include "db/connection.h"

namespace db {

namespace {

// Page cache per connection (SQLite's default is 2 MB). A club's years of
// sessions outgrow 2 MB, and the home page's counts then read the file
// through the OS on every request: 8 MB kept them ten times faster at
// 100,000 matches, at most 40 MB for the pool.
constexpr const char* kCacheSize = "PRAGMA cache_size = -8192";

}  // namespace

namespace detail {

void bind(sqlite3_stmt* s, int i, std::int64_t v) { sqlite3_bind_int64(s, i, v); }
void bind(sqlite3_stmt* s, int i, double v) { sqlite3_bind_double(s, i, v); }
// SQLITE_STATIC is safe: the caller's argument outlives the statement's use,
// and StatementUse clears the bindings before the call returns.
void bind(sqlite3_stmt* s, int i, std::string_view v) {
  sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
}
void bind(sqlite3_stmt* s, int i, std::nullopt_t) { sqlite3_bind_null(s, i); }

void read(sqlite3_stmt* s, int col, std::int64_t& out) { out = sqlite3_column_int64(s, col); }
void read(sqlite3_stmt* s, int col, std::int32_t& out) { out = sqlite3_column_int(s, col); }
void read(sqlite3_stmt* s, int col, double& out) { out = sqlite3_column_double(s, col); }
void read(sqlite3_stmt* s, int col, std::string& out) {
  auto text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  out.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
}

}  // namespace detail

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
  sqlite3* raw = nullptr;
  // NOMUTEX: the pool hands a connection to one thread at a time.
  int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<Connection> conn(new Connection(raw));
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return fail(message + ": " + path);
  }
  conn->set_busy_timeout(kBusyTimeout);
  (void)conn->execute_script(kCacheSize);  // only a speed-up: a failure changes nothing else
  if (auto on = conn->execute_script("PRAGMA foreign_keys = ON"); !on) {
    return common::Unexpected{on.error()};
  }
  return conn;
}

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(db_.get(), static_cast<int>(timeout.count()));
}

Result<Done> Connection::execute_script(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db_.get());
    sqlite3_free(message);
    return fail(std::move(text));
  }
  return Done{};
}

Result<sqlite3_stmt*> Connection::prepare(const char* sql) {
  auto it = statements_.find(std::string_view(sql));
  if (it != statements_.end()) return it->second.get();
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
      SQLITE_OK) {
    return fail(sqlite3_errmsg(db_.get()));
  }
  detail::StmtPtr stmt(raw);
  return statements_.emplace(sql, std::move(stmt)).first->second.get();
}

}  // namespace db
