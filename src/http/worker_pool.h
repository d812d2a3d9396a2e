// A fixed set of threads that run jobs in the order they were posted.
//
// An idle worker first spins briefly (yielding) before it sleeps: under a
// steady stream of requests the next job is usually there within
// microseconds, and a sleeping worker costs a wake-up and a context switch
// per job on both sides. The destructor drops jobs not yet started
// (destroying them) and waits for the running ones. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace http {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // `job` is any move-only callable taking no arguments.
  template <class F>
  void post(F job) {
    push(std::make_unique<Model<F>>(std::move(job)));
  }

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

  void push(std::unique_ptr<Job> job);
  std::unique_ptr<Job> take();
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<Job>> jobs_;
  std::atomic<std::size_t> queued_{0};
  std::size_t sleeping_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace http
