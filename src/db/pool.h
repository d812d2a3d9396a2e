// A pool of at most `max_size` SQLite connections on one file.
//
// The pool lends its connections only inside the two kinds of session of
// db/session.h: read_together() for reads (one lease, one read transaction)
// and acquire_writer() for everything that writes. When all connections are
// lent, a request waits, up to the pool's wait timeout, for one to come back.
// Connections are opened on demand, the first one at open(). A connection
// that comes back inside a transaction (a failed COMMIT or ROLLBACK) is
// rolled back, or closed when that fails.
//
// acquire_writer() first waits for the writer turn, which the server's own
// writers take one at a time in arrival order (so they queue here, fairly,
// instead of racing in SQLite's busy handler), then for a connection, then
// begins an immediate transaction; both waits and then SQLite's busy wait
// for a lock held by another process are bounded together by the wait
// timeout counted from the request's arrival, and that lock is reported
// with the database's text.
//
// data_version() is a stamp of the stored data, and unchanged_since() says
// which data may have changed after a stamp, by tag (db/change_log.h). A
// WriteSession's commit moves the tags its writer reported (all of them
// when it reported none); a lease that comes back from a connection that
// changed rows otherwise (a rollback, a write outside a WriteSession)
// moves everything, so no write path of this process can be forgotten; a
// commit of any other program (the change counter in the file's header
// moved without one of ours) moves everything too. Thread-safe.
//
// The pool's file is the one at its path: every lease and every
// data_version() compares the path's device and inode with the open
// file's. When another file took its place (a backup moved over it, the
// folder made anew), data_version() has no value until the pool has
// reopened: the next lease closes the idle connections, opens the file at
// the path (creating it only when it is missing from a folder that is
// there) with the schema applied, and says so on standard error; lent
// connections are closed when they come back. While nothing can be opened
// at the path, leases fail with the database's text. After open() the pool
// never creates a file without the schema.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/request_context.h"
#include "common/thread_annotations.h"
#include "db/change_log.h"
#include "db/connection.h"

namespace db {

class Pool;
class WriteSession;
struct PoolPeer;  // tests only: holds leases to take the pool's connections away

class Lease {
 public:
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  ~Lease();

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }

 private:
  friend class Pool;
  friend class WriteSession;
  Lease(Pool* pool, std::unique_ptr<Connection> conn)
      : pool_(pool), conn_(std::move(conn)), changes_at_lend_(conn_->total_changes()) {}
  Pool* pool_;
  std::unique_ptr<Connection> conn_;
  std::int64_t changes_at_lend_;
};

// Equal versions: no commit in between, by this process or another. Read it
// before the reads it vouches for begin.
struct DataVersion {
  std::uint64_t stamp;  // of the pool's ChangeLog
  bool operator==(const DataVersion&) const = default;
};

// A connection together with the writer turn, both given back when destroyed.
class WriterLease {
 public:
  WriterLease(WriterLease&& other) noexcept
      : pool_(std::exchange(other.pool_, nullptr)), lease_(std::move(other.lease_)) {}
  WriterLease& operator=(WriterLease&&) = delete;
  WriterLease(const WriterLease&) = delete;
  ~WriterLease();

  Connection& operator*() const { return *lease_; }
  Connection* operator->() const { return &*lease_; }

 private:
  friend class Pool;
  friend class WriteSession;
  WriterLease(Pool* pool, Lease lease) : pool_(pool), lease_(std::move(lease)) {}
  Pool* pool_;
  Lease lease_;  // destroyed before the turn passes on: the connection is back first
};

class Pool {
 public:
  // As long as SQLite's own busy timeout: a request that cannot get the
  // database fails after about the same time whatever it waits for.
  static constexpr std::chrono::milliseconds kWaitTimeout = Connection::kBusyTimeout;
  static constexpr int kSpinsBeforeSleep = 200;

  static Result<std::shared_ptr<Pool>> open(std::string path, std::size_t max_size,
                                            std::chrono::milliseconds wait_timeout = kWaitTimeout);

  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The writer turn, a connection and an immediate transaction, all given
  // back when the session ends (rolled back unless committed).
  Result<WriteSession> acquire_writer(const common::RequestContext& ctx);
  // The same for one long transaction of many statements (an import):
  // before it begins, its connection keeps temporary files, the statement
  // journals among them, in memory (SQLite decides where they go when the
  // transaction begins); the connection keeps that setting until reset.
  Result<WriteSession> acquire_bulk_writer(const common::RequestContext& ctx);

  // Runs `write` in the next group commit: the writes waiting for the
  // writer turn meanwhile go into one immediate transaction, each in a
  // savepoint of its own, and each caller returns only after the group's
  // COMMIT, so that one journal sync serves them all. A write that fails
  // with a refused row (Error::row_refused) is rolled back to its savepoint
  // and fails alone; any other failure (a full disk, an I/O error) fails
  // the whole group, every write in it answered with that error, as does a
  // failed COMMIT. The caller's wait counts from its arrival as for
  // acquire_writer(); `write` must not commit. The leader of a group runs
  // the others' `write`s on its thread.
  using GroupedWrite = std::function<Result<Done>(WriteSession&)>;
  Result<Done> write_grouped(const common::RequestContext& ctx, const GroupedWrite& write)
      EXCLUDES(group_mutex_);
  static constexpr std::size_t kMaxGroup = 64;

  using Clock = std::chrono::steady_clock;

  // No value when the file's header cannot be read or the file is in WAL
  // mode, whose commits leave the change counter alone. `asked`: when the
  // request it is for arrived. A look at the file begun since then answers
  // for it as well as its own would: it saw every change made before the
  // request came. So under load the path and the header are looked at
  // about once per queueing delay, not several times per request.
  std::optional<DataVersion> data_version(Clock::time_point asked = Clock::now()) const
      EXCLUDES(counter_mutex_);
  // Whether no write touched `tags` (none: anything) after `since`.
  bool unchanged_since(const DataVersion& since, std::span<const std::string> tags) const {
    return changes_.unchanged_since(since.stamp, tags);
  }
  // A stamp that moves whenever the pool sees a change that none of this
  // process's sessions reported (see ChangeLog::touch_outside), looked for
  // first as data_version() looks. No value when data_version() has none:
  // then such a change cannot be seen.
  std::optional<std::uint64_t> outside_writes(Clock::time_point asked = Clock::now()) const {
    if (!data_version(asked)) return std::nullopt;
    return changes_.outside_now();
  }

 private:
  friend class Lease;
  friend class WriterLease;
  friend class ReadSession;
  friend class WriteSession;
  friend struct PoolPeer;
  friend void run_migrations(Pool& pool);
  Pool(std::string path, std::size_t max_size, std::chrono::milliseconds wait_timeout)
      : path_(std::move(path)), max_size_(max_size), wait_timeout_(wait_timeout) {}
  Clock::time_point deadline(const common::RequestContext& ctx) const;
  Result<WriteSession> acquire_writer_with(const common::RequestContext& ctx,
                                           const char* before_begin);
  Result<Lease> acquire(const common::RequestContext& ctx) {
    return acquire_until(ctx.arrived, deadline(ctx));
  }
  Result<Lease> acquire_until(Clock::time_point asked, Clock::time_point deadline)
      EXCLUDES(mutex_, reopen_mutex_);
  void give_back(std::unique_ptr<Connection> conn, std::int64_t changes_at_lend) EXCLUDES(mutex_);
  void pass_writer_turn() EXCLUDES(writer_mutex_);

  // True when the path names another file than the one open, or none.
  bool file_replaced() const;
  // When the look at the path that answers for `asked` began (see
  // data_version()), the caller's own when none did; none: replaced.
  std::optional<Clock::rep> file_in_place(Clock::time_point asked) const;
  // Moves the pool onto the file now at the path (see above).
  Result<Done> reopen() EXCLUDES(mutex_, reopen_mutex_);
  void remember_file(dev_t device, ino_t inode);
  // The header's change counter; none when unreadable or in WAL mode.
  std::optional<std::uint32_t> file_counter() const;
  // Around a WriteSession's COMMIT, inside the write lock: the counter must
  // move by exactly our commit, else another program committed as well.
  // `tags` (none: everything) move before and after, so that no answer
  // read in between is kept.
  void begin_own_commit(std::span<const std::string> tags) EXCLUDES(counter_mutex_);
  void end_own_commit(std::span<const std::string> tags, bool wrote, bool committed)
      EXCLUDES(counter_mutex_);

  const std::string path_;
  const std::size_t max_size_;
  const std::chrono::milliseconds wait_timeout_;
  common::Mutex mutex_;
  common::CondVar returned_;
  std::vector<std::unique_ptr<Connection>> idle_ GUARDED_BY(mutex_);
  std::size_t open_count_ GUARDED_BY(mutex_) = 0;  // idle and lent
  // Which file a connection belongs to: it moves at every reopen, and a
  // connection of an earlier one is closed when it comes back.
  std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
  mutable ChangeLog changes_;
  // The change counter as our own commits left it; another value in the
  // file means another program's commit.
  mutable std::atomic<std::uint32_t> expected_counter_{0};
  mutable common::Mutex counter_mutex_;
  bool committing_ GUARDED_BY(counter_mutex_) = false;        // our COMMIT may be landing
  std::uint32_t commit_base_ GUARDED_BY(counter_mutex_) = 0;  // the counter before it
  // The database file, for its change counter; a reopen puts the new file
  // under the same number (dup2), so a reader never sees it closed.
  std::atomic<int> header_fd_{-1};
  // The open file's device and inode, set after everything else of a reopen.
  std::atomic<std::uint64_t> file_device_{0};
  std::atomic<std::uint64_t> file_inode_{0};
  // When the latest look that found the file in place began, and the
  // latest that also took in the change counter (steady-clock ticks).
  mutable std::atomic<Clock::rep> file_seen_{std::numeric_limits<Clock::rep>::min()};
  mutable std::atomic<Clock::rep> counter_seen_{std::numeric_limits<Clock::rep>::min()};
  common::Mutex reopen_mutex_;  // one reopen at a time

  // The writer turn: held by at most one writer; the others wait in arrival
  // order, each on its own condition, so a handover wakes only the next.
  struct WaitingWriter {
    common::CondVar turn;
    bool granted = false;
  };
  common::Mutex writer_mutex_;
  bool writer_busy_ GUARDED_BY(writer_mutex_) = false;
  std::deque<WaitingWriter*> writers_ GUARDED_BY(writer_mutex_);

  // Grouped writes not yet taken into a group, in arrival order; one of
  // their callers leads at a time.
  struct Member {
    const GroupedWrite* write;
    common::CondVar wake;
    std::optional<Result<Done>> result;  // set when answered
    bool taken = false;                  // in the group that runs
    bool lead = false;                   // told to lead the next group
  };
  // Runs one group that includes `me` (the leader's own member).
  void lead_group(const common::RequestContext& ctx, Member& me) EXCLUDES(group_mutex_);
  void pass_lead() REQUIRES(group_mutex_);
  common::Mutex group_mutex_;
  bool group_led_ GUARDED_BY(group_mutex_) = false;
  std::deque<Member*> group_queue_ GUARDED_BY(group_mutex_);
};

}  // namespace db
