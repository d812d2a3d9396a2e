#include "db/pool.h"

#include <thread>

namespace db {

Lease::~Lease() {
  if (conn_) pool_->give_back(std::move(conn_));
}

Result<std::shared_ptr<Pool>> Pool::open(std::string path, std::size_t max_size) {
  std::shared_ptr<Pool> pool(new Pool(std::move(path), max_size));
  // The first connection opens at once, so a file that cannot be opened is
  // reported here rather than at the first request.
  auto first = Connection::open(pool->path_);
  if (!first) return common::Unexpected{first.error()};
  pool->idle_.push_back(std::move(*first));
  pool->open_count_ = 1;
  return pool;
}

Result<Lease> Pool::acquire() {
  std::unique_lock lock(mutex_);
  // A lease usually comes back within microseconds: yielding a few times is
  // far cheaper than sleeping on the condition variable and being woken.
  for (int i = 0; i < kSpinsBeforeSleep && idle_.empty() && open_count_ >= max_size_; ++i) {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  bool ready = returned_.wait_for(lock, kAcquireTimeout,
                                  [this] { return !idle_.empty() || open_count_ < max_size_; });
  if (!ready) return fail("timed out waiting for a free database connection");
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
