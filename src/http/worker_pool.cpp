#include "http/worker_pool.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>

namespace http {

namespace {
// How long the spinner waits for the next job before it sleeps.
constexpr std::chrono::microseconds kSpinTime{50};
// A worker spins only while jobs came this close together: under a steady
// stream the next one is there within microseconds, while between isolated
// requests spinning would only burn the CPU a small machine shares.
constexpr std::chrono::microseconds kSpinWindow{2000};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A hint to the core that this is a wait loop (and to its sibling thread).
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
}  // namespace

WorkerPool::WorkerPool(std::size_t threads, std::size_t max_queued, bool spin)
    : thread_count_(threads), max_queued_(max_queued), spin_(spin) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  std::deque<std::unique_ptr<Job>> dropped;
  {
    common::MutexLock lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

std::size_t WorkerPool::queued() const {
  common::MutexLock lock(mutex_);
  return jobs_.size();
}

std::unique_ptr<WorkerPool::Job> WorkerPool::pop() {
  auto job = std::move(jobs_.front());
  jobs_.pop_front();
  queued_.fetch_sub(1, std::memory_order_relaxed);
  ++running_;
  const std::int64_t now = now_ns();
  gap_ns_.store(now - last_taken_ns_.exchange(now, std::memory_order_relaxed),
                std::memory_order_relaxed);
  return job;
}

std::unique_ptr<WorkerPool::Job> WorkerPool::take() {
  const bool busy = spin_ && gap_ns_.load(std::memory_order_relaxed) <
                                 std::chrono::nanoseconds(kSpinWindow).count();
  if (busy) {
    spinning_.fetch_add(1, std::memory_order_seq_cst);
    const std::int64_t until = now_ns() + std::chrono::nanoseconds(kSpinTime).count();
    std::unique_ptr<Job> job;
    bool stop = false;
    for (int i = 0; !job && !stop; ++i) {
      if (queued_.load(std::memory_order_acquire) > 0) {
        common::MutexLock lock(mutex_);
        stop = stopping_;
        if (!stop && !jobs_.empty()) job = pop();
      }
      if ((i & 63) == 63 && now_ns() > until) break;
      relax();
    }
    // Before the mutex: a post that finds no spinner wakes a sleeper.
    spinning_.fetch_sub(1, std::memory_order_seq_cst);
    if (stop) return nullptr;
    if (job) return job;
  }
  common::MutexLock lock(mutex_);
  ++sleeping_;
  while (!stopping_ && jobs_.empty()) ready_.wait(mutex_);
  --sleeping_;
  if (stopping_) return nullptr;
  return pop();
}

void WorkerPool::work() {
  while (auto job = take()) {
    try {
      job->run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Worker job failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "Worker job failed: unknown exception\n");
    }
    job.reset();  // what it holds goes before it counts as finished
    common::MutexLock lock(mutex_);
    --running_;
  }
}

}  // namespace http
