// Clang's thread-safety analysis (-Wthread-safety), as LevelDB's
// port/thread_annotations.h: members name the mutex that guards them and
// functions the mutex they need, and a clang build refuses code that
// touches a guarded member without it. Other compilers see nothing.
//
// libstdc++'s std::mutex carries no annotations, so guarded state uses
// common::Mutex, common::MutexLock and common::CondVar below.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define RB_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define RB_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) RB_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY RB_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) RB_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) RB_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_AFTER(...) RB_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) RB_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) RB_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) RB_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) RB_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) RB_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) RB_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS RB_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace common {

class CondVar;

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // Tells the analysis that the caller holds this mutex (a lambda run
  // under it, such as a wait predicate).
  void assert_held() const ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds `mu` for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// A condition variable on a common::Mutex that the caller holds. The
// analysis cannot see the unlock inside a wait; the caller keeps the mutex
// across it as far as the guarded state is concerned, which is the truth
// whenever a wait returns.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void wait(Mutex& mu) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // False when `deadline` passed first.
  template <class Clock, class Duration>
  bool wait_until(Mutex& mu, std::chrono::time_point<Clock, Duration> deadline) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    bool woke = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woke;
  }
  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace common
