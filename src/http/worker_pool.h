// A fixed set of threads that run jobs in the order they were posted.
//
// The queue of jobs not yet started is bounded: with every worker busy,
// try_post() takes `max_queued` jobs more and refuses the next instead of
// letting work pile up behind a stuck lane.
// A job that throws is reported with one line on standard error and the
// worker goes on with the next.
//
// With `spin`, an idle worker first spins briefly (pausing, for some tens
// of microseconds, never in sched_yield) before it sleeps, but only while
// jobs arrive close together: under a steady stream of requests the next
// job is usually there within microseconds, and a sleeping worker costs a
// wake-up and a context switch per job on both sides; between isolated
// requests it sleeps at once. A spin that long loses little when no job
// comes, where yielding for milliseconds kept idle workers busy on cores
// the others needed. A post wakes a sleeper only when there are more jobs
// than spinners to take them. The destructor drops
// jobs not yet started (destroying them) and waits for the running ones.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"

namespace http {

class WorkerPool {
 public:
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  explicit WorkerPool(std::size_t threads, std::size_t max_queued = kUnbounded, bool spin = true);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`, any move-only callable taking no arguments, unless
  // `max_queued` jobs are already waiting: then false, and `job` is left
  // as it was (the caller still owns it).
  template <class F>
  bool try_post(F&& job) {
    return push([&] { return std::make_unique<Model<std::decay_t<F>>>(std::move(job)); });
  }

  // Jobs queued and not yet started.
  std::size_t queued() const;

 private:
  struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Model final : Job {
    explicit Model(F f) : f(std::move(f)) {}
    void run() override { f(); }
    F f;
  };

  // `make` builds the job only once there is room (under the mutex).
  template <class Make>
  bool push(Make make) EXCLUDES(mutex_) {
    bool wake;
    {
      common::MutexLock lock(mutex_);
      if (jobs_.size() + running_ >= thread_count_ && jobs_.size() >= max_queued_) return false;
      jobs_.push_back(make());
      queued_.fetch_add(1, std::memory_order_seq_cst);
      wake = sleeping_ > 0 && jobs_.size() > spinning_.load(std::memory_order_seq_cst);
    }
    if (wake) ready_.notify_one();
    return true;
  }
  std::unique_ptr<Job> take() EXCLUDES(mutex_);
  std::unique_ptr<Job> pop() REQUIRES(mutex_);
  void work();

  const std::size_t thread_count_;
  const std::size_t max_queued_;
  const bool spin_;
  mutable common::Mutex mutex_;
  common::CondVar ready_;
  std::deque<std::unique_ptr<Job>> jobs_ GUARDED_BY(mutex_);
  std::atomic<std::size_t> queued_{0};    // jobs_.size(), read without the mutex while spinning
  std::atomic<std::size_t> spinning_{0};  // workers spinning for the next job
  std::atomic<std::int64_t> last_taken_ns_{0};  // when a worker last took a job
  std::atomic<std::int64_t> gap_ns_{0};         // between the last two jobs taken
  std::size_t sleeping_ GUARDED_BY(mutex_) = 0;
  std::size_t running_ GUARDED_BY(mutex_) = 0;  // jobs taken and not yet finished
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace http
