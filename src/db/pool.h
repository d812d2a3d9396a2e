// A pool of at most `max_size` SQLite connections on one file.
//
// acquire() lends a connection to the caller until the Lease is destroyed;
// when all are lent it waits, up to kAcquireTimeout, for one to come back.
// Connections are opened on demand, the first one at open(). A connection
// that comes back inside a transaction (a failed COMMIT or ROLLBACK) is
// rolled back, or closed when that fails. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "db/transaction.h"  // the write handlers lease a connection to begin one

namespace db {

class Pool;

class Lease {
 public:
  Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  ~Lease();

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }

 private:
  Pool* pool_;
  std::unique_ptr<Connection> conn_;
};

class Pool {
 public:
  static constexpr std::chrono::seconds kAcquireTimeout{30};
  static constexpr int kSpinsBeforeSleep = 200;

  static Result<std::shared_ptr<Pool>> open(std::string path, std::size_t max_size);

  Result<Lease> acquire();

  // One statement on a connection of its own lease, for handlers whose
  // statements stand alone.
  template <class Row, class... Args>
  Result<std::vector<Row>> fetch_all(const char* sql, const Args&... args) {
    auto conn = acquire();
    if (!conn) return common::Unexpected{conn.error()};
    return (*conn)->fetch_all<Row>(sql, args...);
  }
  template <class Row, class... Args>
  Result<std::optional<Row>> fetch_optional(const char* sql, const Args&... args) {
    auto conn = acquire();
    if (!conn) return common::Unexpected{conn.error()};
    return (*conn)->fetch_optional<Row>(sql, args...);
  }
  template <class Row, class... Args>
  Result<Row> fetch_one(const char* sql, const Args&... args) {
    auto conn = acquire();
    if (!conn) return common::Unexpected{conn.error()};
    return (*conn)->fetch_one<Row>(sql, args...);
  }
  template <class... Args>
  Result<std::int64_t> execute(const char* sql, const Args&... args) {
    auto conn = acquire();
    if (!conn) return common::Unexpected{conn.error()};
    return (*conn)->execute(sql, args...);
  }
  Result<Done> execute_script(const char* sql) {
    auto conn = acquire();
    if (!conn) return common::Unexpected{conn.error()};
    return (*conn)->execute_script(sql);
  }

 private:
  friend class Lease;
  Pool(std::string path, std::size_t max_size) : path_(std::move(path)), max_size_(max_size) {}
  void give_back(std::unique_ptr<Connection> conn);

  const std::string path_;
  const std::size_t max_size_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_count_ = 0;  // idle and lent
};

}  // namespace db
