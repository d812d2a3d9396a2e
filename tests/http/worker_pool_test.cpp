/*
 * Checks how a pool with a single worker thread treats jobs that throw and jobs that find the
 * queue full. Jobs go in through try_post, and promises and futures tell the test thread how far
 * the worker has got, so the assertions follow known points of progress.
 */
#include "http/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, AThrowingJobIsOneLineAndTheWorkerGoesOn) {
  http::WorkerPool pool(1);
  std::promise<void> after;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(pool.try_post([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(pool.try_post([] { throw 7; }));
  ASSERT_TRUE(pool.try_post([&] { after.set_value(); }));
  // One worker runs the jobs in posting order, so when this one has run, both exceptions are
  // already logged and the capture can end.
  ASSERT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "Worker job failed: boom\nWorker job failed: unknown exception\n");
}

// A lane whose workers are all busy takes `max_queued` more and refuses
// the next, which stays with the caller, intact, to be answered otherwise.
TEST(WorkerPool, TheQueueIsBoundedAndARefusedJobStaysWithTheCaller) {
  for (bool spin : {true, false}) {
    http::WorkerPool pool(1, 2, spin);
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::promise<void> entered;
    ASSERT_TRUE(pool.try_post([&] {
      entered.set_value();
      opened.wait();
    }));
    // Once the first job has started it no longer sits in the queue, so the next two posts fill
    // exactly the two places.
    entered.get_future().wait();
    std::atomic<int> ran{0};
    EXPECT_TRUE(pool.try_post([&] { ++ran; }));
    EXPECT_TRUE(pool.try_post([&] { ++ran; }));
    EXPECT_EQ(pool.queued(), 2u);

    auto owned = std::make_unique<std::string>("still mine");
    // The string has 10 characters: running the refused job by hand makes ran 10, and the two
    // queued increments make it 12.
    auto refused = [&ran, owned = std::move(owned)] { ran += static_cast<int>(owned->size()); };
    EXPECT_FALSE(pool.try_post(refused));
    refused();  // not moved from
    EXPECT_EQ(ran.load(), 10);

    gate.set_value();
    for (int i = 0; i < 500 && ran.load() < 12; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ran.load(), 12) << "spin " << spin;
    EXPECT_TRUE(pool.try_post([] {})) << "room again";
  }
}

}  // namespace
