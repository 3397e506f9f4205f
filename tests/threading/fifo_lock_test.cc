#include "threading/fifo_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/bounded_wait.h"

namespace reportsdk {
namespace {

TEST(FifoLockTest, WaitersGetTheLockInTheOrderTheyCame) {
  constexpr int kWaiters = 5;
  CFifoLock lock;
  std::vector<int> order;  // guarded by lock
  std::vector<std::thread> threads;
  lock.Enter();
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      FifoHold hold(lock);
      order.push_back(i);
    });
    ASSERT_TRUE(testing::WaitFor("waiter to queue up",
                                 [&] { return lock.WaiterCount() == static_cast<size_t>(i + 1); }));
  }
  lock.Leave();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(lock.WaiterCount(), 0u);
}

// What let one thread that quits and starts in a loop starve the others: an
// ordinary lock lets the thread that leaves take it again at once.
TEST(FifoLockTest, AThreadThatLeavesAndEntersAtOnceGoesBehindTheWaiter) {
  CFifoLock lock;
  std::atomic<bool> waiterRan{false};
  lock.Enter();
  std::thread waiter([&] {
    FifoHold hold(lock);
    waiterRan = true;
  });
  ASSERT_TRUE(testing::WaitFor("the waiter to queue up", [&] { return lock.WaiterCount() == 1; }));
  lock.Leave();
  lock.Enter();
  EXPECT_TRUE(waiterRan);
  lock.Leave();
  waiter.join();
}

TEST(FifoLockTest, KeepsThreadsApartUnderContention) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  CFifoLock lock;
  int counter = 0;  // guarded by lock
  int inside = 0;   // guarded by lock
  int overlaps = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        FifoHold hold(lock);
        if (++inside != 1) ++overlaps;
        ++counter;
        --inside;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(overlaps, 0);
}

}  // namespace
}  // namespace reportsdk
