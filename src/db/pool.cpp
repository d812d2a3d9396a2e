#include "db/pool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <thread>

#include "db/migrations.h"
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
  struct stat st {};
  if (::stat(pool->path_.c_str(), &st) == 0) pool->remember_file(st.st_dev, st.st_ino);
  pool->header_fd_ = ::open(pool->path_.c_str(), O_RDONLY | O_CLOEXEC);
  pool->expected_counter_ = pool->file_counter().value_or(0);
  common::MutexLock lock(pool->mutex_);
  pool->idle_.push_back(std::move(*first));
  pool->open_count_ = 1;
  return pool;
}

Pool::~Pool() {
  if (header_fd_ >= 0) ::close(header_fd_);
}

void Pool::remember_file(dev_t device, ino_t inode) {
  file_device_.store(static_cast<std::uint64_t>(device));
  file_inode_.store(static_cast<std::uint64_t>(inode));
}

bool Pool::file_replaced() const {
  // One stat of the path, about a microsecond from the kernel's caches.
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return true;
  return static_cast<std::uint64_t>(st.st_dev) != file_device_.load() ||
         static_cast<std::uint64_t>(st.st_ino) != file_inode_.load();
}

std::optional<std::uint32_t> Pool::file_counter() const {
  // Bytes 18 and 19: the file format's write and read versions, 2 in WAL
  // mode; bytes 24 to 27: the change counter, big-endian.
  std::array<unsigned char, 10> header{};
  int fd = header_fd_.load();
  if (fd < 0 || ::pread(fd, header.data(), header.size(), 18) != ssize_t{header.size()}) {
    return std::nullopt;
  }
  if (header[0] == 2 || header[1] == 2) return std::nullopt;
  return std::uint32_t{header[6]} << 24 | std::uint32_t{header[7]} << 16 |
         std::uint32_t{header[8]} << 8 | std::uint32_t{header[9]};
}

namespace {
void raise_to(std::atomic<std::chrono::steady_clock::rep>& seen,
              std::chrono::steady_clock::rep began) {
  auto was = seen.load(std::memory_order_relaxed);
  while (was < began && !seen.compare_exchange_weak(was, began, std::memory_order_release)) {
  }
}
}  // namespace

std::optional<Pool::Clock::rep> Pool::file_in_place(Clock::time_point asked) const {
  const auto seen = file_seen_.load(std::memory_order_acquire);
  if (seen >= asked.time_since_epoch().count()) return seen;
  const auto began = Clock::now().time_since_epoch().count();
  if (file_replaced()) return std::nullopt;
  raise_to(file_seen_, began);
  return began;
}

std::optional<DataVersion> Pool::data_version(Clock::time_point asked) const {
  if (counter_seen_.load(std::memory_order_acquire) >= asked.time_since_epoch().count()) {
    return DataVersion{changes_.now()};
  }
  const auto began = Clock::now().time_since_epoch().count();
  // Answers kept from a file that is no longer at the path must not be
  // given out, also before any lease has noticed.
  const auto in_place = file_in_place(asked);
  if (!in_place) return std::nullopt;
  auto counter = file_counter();
  if (!counter) return std::nullopt;
  if (*counter != expected_counter_.load()) {
    common::MutexLock lock(counter_mutex_);
    // Our own COMMIT that has landed and not yet been settled moved its
    // tags already; anything else is another program's.
    bool ours = committing_ && *counter == commit_base_ + 1;
    if (*counter != expected_counter_.load() && !ours) {
      changes_.touch_outside();
      expected_counter_ = *counter;
    }
  }
  // This look vouches from its older half on: the file's or the counter's.
  raise_to(counter_seen_, std::min(*in_place, began));
  // Taken after the counter: a commit elsewhere seen above is in it.
  return DataVersion{changes_.now()};
}

void Pool::begin_own_commit(std::span<const std::string> tags) {
  auto before = file_counter();
  {
    common::MutexLock lock(counter_mutex_);
    committing_ = before.has_value();
    if (before) {
      // A commit elsewhere since we last looked, that no reader noticed.
      if (*before != expected_counter_.load()) changes_.touch_outside();
      expected_counter_ = *before;
      commit_base_ = *before;
    }
  }
  changes_.touch(tags);
}

void Pool::end_own_commit(std::span<const std::string> tags, bool wrote, bool committed) {
  auto after = file_counter();
  {
    common::MutexLock lock(counter_mutex_);
    bool ours = committed && committing_ && after && *after == commit_base_ + (wrote ? 1 : 0);
    committing_ = false;
    if (!ours) changes_.touch_outside();
    if (after) expected_counter_ = *after;
  }
  changes_.touch(tags);
}

Result<Done> Pool::reopen() {
  common::MutexLock guard(reopen_mutex_);
  if (!file_replaced()) return Done{};  // another lease did it meanwhile
  // Created only when missing from a folder that exists (the folder made
  // anew); the schema goes in before any request sees the file.
  auto conn = Connection::open(path_);
  if (!conn) return common::Unexpected{conn.error()};
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0)
    return fail(SQLITE_CANTOPEN, "unable to open database file: " + path_);
  run_migrations(**conn);
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    int old = header_fd_.load();
    if (old >= 0) {
      ::dup2(fd, old);
      ::close(fd);
    } else {
      header_fd_.store(fd);
    }
  }
  changes_.touch_outside();
  std::vector<std::unique_ptr<Connection>> stale;
  {
    common::MutexLock lock(mutex_);
    ++generation_;
    stale.swap(idle_);
    open_count_ -= stale.size();
    if (open_count_ < max_size_) {
      (*conn)->pool_generation_ = generation_;
      idle_.push_back(std::move(*conn));
      ++open_count_;
    }
  }
  remember_file(st.st_dev, st.st_ino);
  returned_.notify_all();
  stale.clear();
  std::fprintf(stderr, "Database file replaced: reopened %s\n", path_.c_str());
  std::fflush(stderr);
  return Done{};
}

Pool::Clock::time_point Pool::deadline(const common::RequestContext& ctx) const {
  return ctx.arrived + wait_timeout_;
}

Result<WriteSession> Pool::acquire_writer(const common::RequestContext& ctx) {
  return acquire_writer_with(ctx, nullptr);
}

Result<WriteSession> Pool::acquire_bulk_writer(const common::RequestContext& ctx) {
  return acquire_writer_with(ctx, "PRAGMA temp_store = MEMORY");
}

Result<WriteSession> Pool::acquire_writer_with(const common::RequestContext& ctx,
                                               const char* before_begin) {
  auto deadline = this->deadline(ctx);
  {
    common::MutexLock lock(writer_mutex_);
    if (writer_busy_ || !writers_.empty()) {
      WaitingWriter me;
      writers_.push_back(&me);
      while (!me.granted) {
        if (!me.turn.wait_until(writer_mutex_, deadline) && !me.granted) {
          writers_.erase(std::find(writers_.begin(), writers_.end(), &me));
          return fail(SQLITE_BUSY,
                      "database is locked: timed out waiting for this server's other writes");
        }
      }
    } else {
      writer_busy_ = true;
    }
  }
  // A look of its own: the turn may come long after the arrival, and a
  // write must go to the file that is at the path when it begins.
  auto lease = acquire_until(Clock::now(), deadline);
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
  if (before_begin) {
    if (auto set = writer->execute_script(before_begin); !set)
      return common::Unexpected{set.error()};
  }
  auto tx = Transaction::begin_immediate(*writer);
  if (!tx) return common::Unexpected{tx.error()};
  return WriteSession(std::move(writer), std::move(*tx));
}

Result<Done> Pool::write_grouped(const common::RequestContext& ctx, const GroupedWrite& write) {
  const auto deadline = this->deadline(ctx);
  Member me{&write, {}, std::nullopt};
  {
    common::MutexLock lock(group_mutex_);
    group_queue_.push_back(&me);
    if (group_led_) {
      while (!me.result && !me.lead) {
        if (me.taken) {
          me.wake.wait(group_mutex_);  // the running group answers every member
        } else if (!me.wake.wait_until(group_mutex_, deadline) && !me.result && !me.lead &&
                   !me.taken) {
          group_queue_.erase(std::find(group_queue_.begin(), group_queue_.end(), &me));
          return fail(SQLITE_BUSY,
                      "database is locked: timed out waiting for this server's other writes");
        }
      }
      if (me.result) return std::move(*me.result);
    } else {
      group_led_ = true;
    }
  }
  lead_group(ctx, me);
  return std::move(*me.result);
}

void Pool::pass_lead() {
  if (group_queue_.empty()) {
    group_led_ = false;
    return;
  }
  group_queue_.front()->lead = true;
  group_queue_.front()->wake.notify_one();
}

void Pool::lead_group(const common::RequestContext& ctx, Member& me) {
  // The turn first, with the leader's own wait: whoever queued meanwhile
  // joins the group, and a leader that cannot get it fails alone.
  auto acquired = acquire_writer(ctx);
  std::vector<Member*> group;
  {
    common::MutexLock lock(group_mutex_);
    if (!acquired) {
      group_queue_.erase(std::find(group_queue_.begin(), group_queue_.end(), &me));
      me.result = common::Unexpected{acquired.error()};
      pass_lead();
      return;
    }
    // The leader is at the front: it arrived to an empty queue, or was
    // told to lead as its first.
    while (!group_queue_.empty() && group.size() < kMaxGroup) {
      group.push_back(group_queue_.front());
      group_queue_.pop_front();
      group.back()->taken = true;
    }
  }
  std::optional<WriteSession> session;
  session.emplace(std::move(*acquired));
  std::vector<std::optional<Result<Done>>> results(group.size());
  std::optional<Error> group_failure;
  for (std::size_t i = 0; i < group.size() && !group_failure; ++i) {
    if (auto saved = session->execute("SAVEPOINT grouped_write"); !saved) {
      group_failure = saved.error();
      break;
    }
    Result<Done> done = fail("write failed: unknown exception");
    try {
      done = (*group[i]->write)(*session);
    } catch (const std::exception& e) {
      done = fail(std::string("write failed: ") + e.what());
    } catch (...) {
    }
    if (done) {
      if (auto released = session->execute("RELEASE grouped_write"); !released) {
        group_failure = released.error();
      }
    } else if (done.error().row_refused()) {
      results[i] = std::move(done);
      auto undone = session->execute("ROLLBACK TO grouped_write");
      if (undone) undone = session->execute("RELEASE grouped_write");
      if (!undone) group_failure = undone.error();
    } else {
      group_failure = done.error();
    }
  }
  if (!group_failure) {
    if (auto committed = session->commit(); !committed) group_failure = committed.error();
  }
  session.reset();  // rolled back unless committed; the turn passes on
  common::MutexLock lock(group_mutex_);
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (group_failure && !results[i]) results[i] = common::Unexpected{*group_failure};
    group[i]->result = results[i] ? std::move(*results[i]) : Result<Done>(Done{});
    if (group[i] != &me) group[i]->wake.notify_one();
  }
  pass_lead();
}

void Pool::pass_writer_turn() {
  common::MutexLock lock(writer_mutex_);
  if (writers_.empty()) {
    writer_busy_ = false;
    return;
  }
  auto* next = writers_.front();
  writers_.pop_front();
  next->granted = true;
  next->turn.notify_one();
}

Result<Lease> Pool::acquire_until(Clock::time_point asked, Clock::time_point deadline) {
  if (!file_in_place(asked)) {
    if (auto moved = reopen(); !moved) return common::Unexpected{moved.error()};
  }
  common::MutexLock lock(mutex_);
  // A lease usually comes back within microseconds: yielding a few times is
  // far cheaper than sleeping on the condition variable and being woken.
  for (int i = 0; i < kSpinsBeforeSleep && idle_.empty() && open_count_ >= max_size_; ++i) {
    mutex_.unlock();
    std::this_thread::yield();
    mutex_.lock();
  }
  while (idle_.empty() && open_count_ >= max_size_) {
    if (!returned_.wait_until(mutex_, deadline) && idle_.empty() && open_count_ >= max_size_) {
      return fail(SQLITE_BUSY, "timed out waiting for a free database connection");
    }
  }
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return Lease(this, std::move(conn));
  }
  ++open_count_;
  std::uint64_t generation = generation_;
  mutex_.unlock();
  // Never created here: a file gone from its path is the reopen's to make,
  // with the schema.
  auto conn = Connection::open_existing(path_);
  mutex_.lock();
  if (!conn) {
    --open_count_;
    returned_.notify_one();
    return common::Unexpected{conn.error()};
  }
  (*conn)->pool_generation_ = generation;
  return Lease(this, std::move(*conn));
}

void Pool::give_back(std::unique_ptr<Connection> conn, std::int64_t changes_at_lend) {
  // The next user must not find itself inside someone else's transaction.
  // And a connection opened while the file was not writable would refuse
  // every write for good, also once the file is writable again.
  bool fit = conn->roll_back() && !conn->read_only();
  // Whatever was committed is in the file by now; a change rolled back
  // counts too, which only costs a cached answer. A WriteSession's commit
  // has settled its own changes already.
  if (conn->total_changes() != changes_at_lend) changes_.touch_outside();
  {
    common::MutexLock lock(mutex_);
    if (fit && conn->pool_generation_ == generation_) {
      idle_.push_back(std::move(conn));
    } else {
      --open_count_;  // closed below; a fresh one opens on demand
    }
  }
  returned_.notify_one();
}

}  // namespace db
