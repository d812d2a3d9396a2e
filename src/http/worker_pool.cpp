#include "http/worker_pool.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>

namespace http {

namespace {
constexpr int kSpinsBeforeSleep = 2000;
// A worker spins only while jobs came this close together: under a steady
// stream the next one is there within microseconds, while between isolated
// requests spinning would only burn the CPU a small machine shares.
constexpr std::chrono::microseconds kSpinWindow{2000};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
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
  for (int spin = 0; busy && spin < kSpinsBeforeSleep; ++spin) {
    if (queued_.load(std::memory_order_acquire) > 0) {
      common::MutexLock lock(mutex_);
      if (stopping_) return nullptr;
      if (!jobs_.empty()) return pop();
    }
    std::this_thread::yield();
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
