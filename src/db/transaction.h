// Transactions on one leased connection.
#pragma once

#include <utility>

#include "db/connection.h"

namespace db {

// Rolls back unless commit() succeeded. BEGIN IMMEDIATE takes the write lock
// up front, so concurrent writers queue instead of racing on a read-modify-write.
//
// When a statement inside fails in a way that makes SQLite roll back on its
// own (a full disk, an I/O error), every later statement fails at once and
// commit() reports that first error. Any other failure inside that is not a
// refused row (Error::row_refused) likewise makes commit() roll back and
// report it, also when the caller went on past it.
class Transaction {
 public:
  static Result<Transaction> begin_immediate(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Result<Done> commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  void end();
  Connection* conn_;
};

// Groups a page's reads into one deferred transaction: one shared lock on
// the file for all of them instead of one per statement (several times the
// throughput of a page of counts), and a consistent view of the data. Reads
// only; it ends when destroyed. If BEGIN fails the reads run on their own.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& conn) : conn_(conn), open_(conn.execute("BEGIN").ok()) {}
  ~ReadTransaction() {
    if (open_) (void)conn_.execute("COMMIT");
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  Connection& conn_;
  bool open_;
};

}  // namespace db
