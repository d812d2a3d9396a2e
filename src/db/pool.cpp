#include "db/pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>

#include "db/session.h"

namespace db {

Lease::~Lease() {
  if (conn_) pool_->give_back(std::move(conn_), changes_at_lend_);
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
  pool->header_fd_ = ::open(pool->path_.c_str(), O_RDONLY | O_CLOEXEC);
  return pool;
}

Pool::~Pool() {
  if (header_fd_ >= 0) ::close(header_fd_);
}

std::optional<DataVersion> Pool::data_version() const {
  // Taken before the file's counter: a commit of ours that lands in
  // between then shows in one of the two, never in neither.
  std::uint64_t own = own_commits_.load();
  // Bytes 18 and 19: the file format's write and read versions, 2 in WAL
  // mode; bytes 24 to 27: the change counter, big-endian.
  std::array<unsigned char, 10> header{};
  if (header_fd_ < 0 ||
      ::pread(header_fd_, header.data(), header.size(), 18) != ssize_t{header.size()}) {
    return std::nullopt;
  }
  if (header[0] == 2 || header[1] == 2) return std::nullopt;
  std::uint32_t counter = std::uint32_t{header[6]} << 24 | std::uint32_t{header[7]} << 16 |
                          std::uint32_t{header[8]} << 8 | std::uint32_t{header[9]};
  return DataVersion{own, counter};
}

Pool::Clock::time_point Pool::deadline(const common::RequestContext& ctx) const {
  return ctx.arrived + wait_timeout_;
}

Result<WriteSession> Pool::acquire_writer(const common::RequestContext& ctx) {
  auto deadline = this->deadline(ctx);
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
  WriterLease writer(this, std::move(*lease));
  auto tx = Transaction::begin_immediate(*writer);
  if (!tx) return common::Unexpected{tx.error()};
  return WriteSession(std::move(writer), std::move(*tx));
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

void Pool::give_back(std::unique_ptr<Connection> conn, std::int64_t changes_at_lend) {
  // The next user must not find itself inside someone else's transaction.
  // And a connection opened while the file was not writable would refuse
  // every write for good, also once the file is writable again.
  bool fit = conn->roll_back() && !conn->read_only();
  // Whatever was committed is in the file by now; a change rolled back
  // counts too, which only costs a cached answer.
  if (conn->total_changes() != changes_at_lend) own_commits_.fetch_add(1);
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
