#include "db/transaction.h"

namespace db {

Result<Transaction> Transaction::begin_immediate(Connection& conn) {
  if (auto begun = conn.execute_script("BEGIN IMMEDIATE"); !begun) {
    return common::Unexpected{begun.error()};
  }
  conn.in_transaction_ = true;
  conn.rollback_cause_.reset();
  conn.first_fault_.reset();
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (!conn_) return;
  (void)conn_->roll_back();  // a connection still inside is rolled back again when returned
  end();
}

Result<Done> Transaction::commit() {
  if (conn_->rollback_cause_) {
    Error first = *conn_->rollback_cause_;
    end();
    return common::Unexpected{std::move(first)};
  }
  if (conn_->first_fault_) {
    // Whatever the caller passed over, part of the write may be missing.
    Error first = *conn_->first_fault_;
    (void)conn_->roll_back();  // a connection still inside is rolled back again when returned
    end();
    return common::Unexpected{std::move(first)};
  }
  auto done = conn_->execute_script("COMMIT");
  // A failed COMMIT may leave the transaction open; the destructor's ROLLBACK ends it.
  if (done) end();
  return done;
}

void Transaction::end() {
  conn_->in_transaction_ = false;
  conn_->rollback_cause_.reset();
  conn_->first_fault_.reset();
  conn_ = nullptr;
}

}  // namespace db
