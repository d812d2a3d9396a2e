#include "db/pool.h"

#include <algorithm>
#include <thread>

namespace db {

Lease::~Lease() {
  if (conn_) pool_->give_back(std::move(conn_));
}

WriterLease::~WriterLease() {
  if (!pool_) return;
  lease_->set_busy_timeout(Connection::kBusyTimeout);
  { Lease back = std::move(lease_); }
  pool_->pass_writer_turn();
}

Result<std::shared_ptr<Pool>> Pool::open(std::string path, std::size_t max_size,
                                         std::chrono::milliseconds wait_timeout) {
  std::shared_ptr<Pool> pool(new Pool(std::move(path), max_size, wait_timeout));
  // The first connection opens at once, so a file that cannot be opened is
  // reported here rather than at the first request.
  auto first = Connection::open(pool->path_);
  if (!first) return common::Unexpected{first.error()};
  pool->idle_.push_back(std::move(*first));
  pool->open_count_ = 1;
  return pool;
}

Result<Lease> Pool::acquire() { return acquire_until(Clock::now() + wait_timeout_); }

Result<WriterLease> Pool::acquire_writer() {
  auto deadline = Clock::now() + wait_timeout_;
  {
    std::unique_lock lock(writer_mutex_);
    if (writer_busy_ || !writers_.empty()) {
      WaitingWriter me;
      writers_.push_back(&me);
      if (!me.turn.wait_until(lock, deadline, [&] { return me.granted; })) {
        writers_.erase(std::find(writers_.begin(), writers_.end(), &me));
        return fail(SQLITE_BUSY,
                    "database is locked: timed out waiting for this server's other writes");
      }
    } else {
      writer_busy_ = true;
    }
  }
  auto lease = acquire_until(deadline);
  if (!lease) {
    pass_writer_turn();
    return common::Unexpected{lease.error()};
  }
  // The time spent in the queue counts against the busy timeout, so that a
  // lock held by another process fails every queued writer after about the
  // busy timeout, not after the sum of everyone's waits.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  (*lease)->set_busy_timeout(
      std::clamp(left, std::chrono::milliseconds(1), Connection::kBusyTimeout));
  return WriterLease(this, std::move(*lease));
}

void Pool::pass_writer_turn() {
  std::lock_guard lock(writer_mutex_);
  if (writers_.empty()) {
    writer_busy_ = false;
    return;
  }
  auto* next = writers_.front();
  writers_.pop_front();
  next->granted = true;
  next->turn.notify_one();
}

Result<Lease> Pool::acquire_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // A lease usually comes back within microseconds: yielding a few times is
  // far cheaper than sleeping on the condition variable and being woken.
  for (int i = 0; i < kSpinsBeforeSleep && idle_.empty() && open_count_ >= max_size_; ++i) {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  bool ready = returned_.wait_until(lock, deadline,
                                    [this] { return !idle_.empty() || open_count_ < max_size_; });
  if (!ready) return fail(SQLITE_BUSY, "timed out waiting for a free database connection");
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return Lease(this, std::move(conn));
  }
  ++open_count_;
  lock.unlock();
  auto conn = Connection::open(path_);
  if (!conn) {
    lock.lock();
    --open_count_;
    returned_.notify_one();
    return common::Unexpected{conn.error()};
  }
  return Lease(this, std::move(*conn));
}

void Pool::give_back(std::unique_ptr<Connection> conn) {
  // The next user must not find itself inside someone else's transaction.
  // And a connection opened while the file was not writable would refuse
  // every write for good, also once the file is writable again.
  bool fit = conn->roll_back() && !conn->read_only();
  {
    std::lock_guard lock(mutex_);
    if (fit) {
      idle_.push_back(std::move(conn));
    } else {
      --open_count_;  // closed below; a fresh one opens on demand
    }
  }
  returned_.notify_one();
}

}  // namespace db
