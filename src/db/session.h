// The two ways the pool lends a connection, as types: a ReadSession has no
// writing statements, and only read_together() (or read_alone()) makes one;
// a WriteSession can write, and only Pool::acquire_writer() makes one,
// inside the writer turn. Code that writes takes a WriteSession&, so a write
// outside the writer queue does not compile. (The SQL text itself is not
// checked: a read session must not be handed an INSERT ... RETURNING.)
//
// Neither is thread-safe: a session is used by the thread that holds it.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/request_context.h"
#include "db/pool.h"
#include "db/transaction.h"

namespace db {

// What a read gives: the value, and the first error of a statement that
// failed while it was read (a listing then holds what could be read, empty
// where a query failed). An incomplete value must not be kept for reuse.
template <class T>
struct Partial {
  T value{};
  std::optional<Error> error;
  bool complete() const { return !error.has_value(); }
};

class ReadSession;
namespace detail {
template <class F>
auto read_in_session(const common::RequestContext& ctx, Pool& pool, F& reads, bool snapshot);
}  // namespace detail

// Reads on one lease, inside one read transaction (see ReadTransaction)
// unless it is for one statement only. Each statement's result is passed on
// as it is; the session remembers the first failure for the Partial that
// read_together() returns.
class ReadSession {
 public:
  ReadSession(const ReadSession&) = delete;
  ReadSession& operator=(const ReadSession&) = delete;

  template <class Row, class... Args>
  Result<std::vector<Row>> fetch_all(const char* sql, const Args&... args) {
    return noted(lease_->fetch_all<Row>(sql, args...));
  }
  template <class Row, class... Args>
  Result<std::optional<Row>> fetch_optional(const char* sql, const Args&... args) {
    return noted(lease_->fetch_optional<Row>(sql, args...));
  }
  template <class Row, class... Args>
  Result<Row> fetch_one(const char* sql, const Args&... args) {
    return noted(lease_->fetch_one<Row>(sql, args...));
  }
  // See Connection::for_each_grouped_row.
  template <class Head, class Tail, class F, class... Args>
  Result<Done> for_each_grouped_row(const char* sql, F&& each, const Args&... args) {
    return noted(lease_->for_each_grouped_row<Head, Tail>(sql, std::forward<F>(each), args...));
  }

  // See Connection::for_each_row.
  template <class Row, class F, class... Args>
  Result<Done> for_each_row(const char* sql, F&& each, const Args&... args) {
    return noted(lease_->for_each_row<Row>(sql, std::forward<F>(each), args...));
  }

  bool in_transaction() const { return lease_->in_transaction(); }
  const std::optional<Error>& first_error() const { return first_error_; }

 private:
  template <class F>
  friend auto detail::read_in_session(const common::RequestContext& ctx, Pool& pool, F& reads,
                                      bool snapshot);
  static Result<Lease> lend(const common::RequestContext& ctx, Pool& pool) {
    return pool.acquire(ctx);
  }
  ReadSession(Lease lease, bool snapshot) : lease_(std::move(lease)) {
    if (snapshot) snapshot_.emplace(*lease_);
  }

  template <class R>
  R noted(R result) {
    if (!result && !first_error_) first_error_ = result.error();
    return result;
  }

  Lease lease_;
  std::optional<ReadTransaction> snapshot_;  // ends before the lease goes back
  std::optional<Error> first_error_;
};

namespace detail {
template <class T>
struct ResultValue {
  using type = void;
};
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};
}  // namespace detail

template <class F>
auto detail::read_in_session(const common::RequestContext& ctx, Pool& pool, F& reads,
                             bool snapshot) {
  using Out = std::invoke_result_t<F&, ReadSession&>;
  using Value = typename detail::ResultValue<Out>::type;
  auto lease = ReadSession::lend(ctx, pool);
  if constexpr (std::is_void_v<Value>) {
    if (!lease) return Partial<Out>{Out{}, lease.error()};
    ReadSession session(std::move(*lease), snapshot);
    Out value = reads(session);
    return Partial<Out>{std::move(value), session.first_error()};
  } else {
    using Answer = Result<Partial<Value>>;
    if (!lease) return Answer(common::Unexpected{lease.error()});
    ReadSession session(std::move(*lease), snapshot);
    auto value = reads(session);
    if (!value) return Answer(common::Unexpected{value.error()});
    return Answer(Partial<Value>{std::move(*value), session.first_error()});
  }
}

// Runs `reads(session)` on one lease in one read transaction; the lease is
// back in the pool when this returns, so the page is built without it.
//
// `reads` returns a plain value: the answer is a Partial of it, the value
// default-constructed when no connection could be had. `reads` returns a
// Result (a read that needs its record): the answer is that error, or the
// error of acquiring the connection, else a Partial of the value.
template <class F>
auto read_together(const common::RequestContext& ctx, Pool& pool, F&& reads) {
  return detail::read_in_session(ctx, pool, reads, true);
}

// The same for `reads` that run a single statement, which is a consistent
// view by itself: without the transaction's BEGIN and COMMIT.
template <class F>
auto read_alone(const common::RequestContext& ctx, Pool& pool, F&& reads) {
  return detail::read_in_session(ctx, pool, reads, false);
}

// The writer turn, a connection and an immediate transaction on it. Reads
// in it see its own changes. Rolled back unless commit() succeeded; the
// connection and then the turn go back when it is destroyed.
//
// The writer reports what its changes touch (touched(), tags of
// store/tags.h) as it writes; the commit makes answers read from those
// tags stale, and every answer when rows changed and nothing or
// touched_everything() was reported.
class WriteSession {
 public:
  WriteSession(WriteSession&&) noexcept = default;
  WriteSession& operator=(WriteSession&&) = delete;
  WriteSession(const WriteSession&) = delete;

  // The number of rows the statement changed.
  template <class... Args>
  Result<std::int64_t> execute(const char* sql, const Args&... args) {
    return lease_->execute(sql, args...);
  }
  template <class Row, class... Args>
  Result<std::vector<Row>> fetch_all(const char* sql, const Args&... args) {
    return lease_->fetch_all<Row>(sql, args...);
  }
  template <class Row, class... Args>
  Result<std::optional<Row>> fetch_optional(const char* sql, const Args&... args) {
    return lease_->fetch_optional<Row>(sql, args...);
  }
  template <class Row, class... Args>
  Result<Row> fetch_one(const char* sql, const Args&... args) {
    return lease_->fetch_one<Row>(sql, args...);
  }

  // See Connection::for_each_row.
  template <class Row, class F, class... Args>
  Result<Done> for_each_row(const char* sql, F&& each, const Args&... args) {
    return lease_->for_each_row<Row>(sql, std::forward<F>(each), args...);
  }
  void touched(std::string tag) { tags_.push_back(std::move(tag)); }
  void touched_everything() { everything_ = true; }

  // Once; see Transaction::commit.
  Result<Done> commit();

 private:
  friend class Pool;
  WriteSession(WriterLease lease, Transaction tx) : lease_(std::move(lease)), tx_(std::move(tx)) {}
  WriterLease lease_;
  Transaction tx_;  // ends before the connection goes back
  std::vector<std::string> tags_;
  bool everything_ = false;
};

}  // namespace db
