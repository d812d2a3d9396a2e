#include "http/worker_pool.h"

namespace http {

namespace {
constexpr int kSpinsBeforeSleep = 2000;
}

WorkerPool::WorkerPool(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  std::deque<std::unique_ptr<Job>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::push(std::unique_ptr<Job> job) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    queued_.fetch_add(1, std::memory_order_release);
    wake = sleeping_ > 0;
  }
  if (wake) ready_.notify_one();
}

std::unique_ptr<WorkerPool::Job> WorkerPool::take() {
  for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
    if (queued_.load(std::memory_order_acquire) > 0) {
      std::lock_guard lock(mutex_);
      if (stopping_) return nullptr;
      if (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        queued_.fetch_sub(1, std::memory_order_relaxed);
        return job;
      }
    }
    std::this_thread::yield();
  }
  std::unique_lock lock(mutex_);
  ++sleeping_;
  ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
  --sleeping_;
  if (stopping_) return nullptr;
  auto job = std::move(jobs_.front());
  jobs_.pop_front();
  queued_.fetch_sub(1, std::memory_order_relaxed);
  return job;
}

void WorkerPool::work() {
  while (auto job = take()) job->run();
}

}  // namespace http
