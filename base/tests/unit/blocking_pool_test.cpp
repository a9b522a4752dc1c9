#include "base/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <latch>
#include <memory>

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

// An owner whose last reference goes with one of the pool's tasks ends the pool on that task's
// thread. The memory the pool had is then another's: the thread must not touch it on its way out.
TEST(BlockingPool, ATaskMayEndThePoolThatRunsIt) {
  auto pool = std::make_unique<base::BlockingPool>();
  base::BlockingPool* running = pool.get();
  std::unique_ptr<char[]> reused;
  std::promise<void> ended;
  ASSERT_TRUE(running->submit([&] {
    pool.reset();
    // The next allocation of that size takes the freed block back, as other code would.
    reused = std::make_unique<char[]>(sizeof(base::BlockingPool));
    std::memset(reused.get(), 0xA5, sizeof(base::BlockingPool));
    ended.set_value();
  }));
  ended.get_future().wait();
  EXPECT_EQ(pool, nullptr);
  // The thread goes on alone; give it the time to leave (it would end the process if it locked
  // the scribbled memory).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace
