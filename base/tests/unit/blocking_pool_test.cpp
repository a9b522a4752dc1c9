#include "base/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace {

TEST(BlockingPool, SlowTasksRunSideBySideAndShutdownWaitsForAll) {
  std::atomic<int> done{0};
  {
    base::BlockingPool pool(base::BlockingPoolOptions{.max_threads = 8});
    // Eight tasks that each wait for all the others: they only finish if all run at once.
    std::latch all_running(8);
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        all_running.arrive_and_wait();
        ++done;
      }));
    }
    pool.shutdown();
    EXPECT_EQ(done.load(), 8);
    EXPECT_FALSE(pool.submit([] {}));
  }
}

TEST(BlockingPool, QueuesPastTheLimitAndIdleThreadsLeave) {
  base::BlockingPool pool(base::BlockingPoolOptions{.max_threads = 2, .idle_timeout = std::chrono::milliseconds(20)});
  std::atomic<int> done{0};
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool.submit([&] { ++done; }));
  EXPECT_LE(pool.thread_count(), 2u);
  // A throwing task is contained.
  ASSERT_TRUE(pool.submit([] { throw std::runtime_error("boom"); }));
  for (int i = 0; i < 200 && (done.load() < 50 || pool.thread_count() > 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(done.load(), 50);
  EXPECT_EQ(pool.thread_count(), 0u);
  ASSERT_TRUE(pool.submit([&] { ++done; }));
  pool.shutdown();
  EXPECT_EQ(done.load(), 51);
}

}  // namespace
