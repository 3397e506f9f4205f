/*
 * Checks both promises of the lock: who may be inside together, and that neither side is shut out
 * by a steady stream of the other. Exclusion is tested with counters that threads raise on entry
 * and lower before leaving, so a forbidden overlap shows up as a wrong count. Progress is tested
 * by having one thread take a fixed number of holds against busy opponents, within a bounded wait.
 */
#include "threading/reader_writer_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/raw_thread.h"
#include "support/bounded_wait.h"
#include "test_latch.h"

namespace reportsdk {
namespace {

TEST(ReaderWriterLockTest, SharedHoldersHoldTogether) {
  CReaderWriterLock lock;
  TestLatch release;
  std::atomic<int> inside{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      SharedHold hold(lock);
      ++inside;
      // Each reader keeps its hold until the latch opens, so inside reaches 3 only if all three
      // hold the lock together.
      release.Wait();
    });
  }
  EXPECT_TRUE(testing::WaitFor("three shared holders at once", [&] { return inside == 3; }));
  release.Open();
  for (std::thread& reader : readers) reader.join();
}

// Readers and writers in a loop: a writer is always alone inside, readers
// never meet a writer.
TEST(ReaderWriterLockTest, AWriterIsAloneInside) {
  constexpr int kReaders = 6;
  constexpr int kWriters = 2;
  constexpr int kRounds = 3000;
  CReaderWriterLock lock;
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<int> violations{0};
  int guarded = 0;  // written by writers, read by readers
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders + kWriters; ++t) {
    const bool writer = t < kWriters;
    threads.emplace_back([&, writer] {
      for (int i = 0; i < kRounds; ++i) {
        if (writer) {
          ExclusiveHold hold(lock);
          // The writer has already counted itself, so being alone means exactly 1 writer and 0
          // readers.
          if (++writersInside != 1 || readersInside != 0) ++violations;
          // A plain int, protected by the lock alone: a lost increment would leave the total below
          // 2 * 3000 = 6000.
          ++guarded;
          --writersInside;
        } else {
          SharedHold hold(lock);
          ++readersInside;
          if (writersInside != 0 || guarded < 0) ++violations;
          --readersInside;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(violations, 0);
  EXPECT_EQ(guarded, kWriters * kRounds);
}

// Runs `rounds` holds of one kind on this thread while other threads hold
// the lock the other way without a pause, overlapping each other; true when
// they were all taken.
bool HoldsWhileOthersNeverPause(bool exclusive, int others, int rounds) {
  CReaderWriterLock lock;
  std::atomic<bool> done{false};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < others; ++t) {
    threads.emplace_back([&] {
      while (!done) {
        if (exclusive) {
          SharedHold hold(lock);
          // Lengthens each hold so that the holds of different threads overlap and the lock is
          // seldom free.
          for (int spin = 0; spin < 100; ++spin) platform::CpuRelax();
        } else {
          ExclusiveHold hold(lock);
          for (int spin = 0; spin < 100; ++spin) platform::CpuRelax();
        }
      }
    });
  }
  std::thread self([&] {
    // Checking done lets this thread stop early when the wait below has given up.
    for (int i = 0; i < rounds && !done; ++i) {
      if (exclusive) {
        ExclusiveHold hold(lock);
      } else {
        SharedHold hold(lock);
      }
      ++taken;
    }
  });
  const bool all = testing::WaitFor("every hold", [&] { return taken == rounds; });
  // Must be set before the joins, since the opposing threads loop until they see it. Their
  // stopping also frees a hold that self is still waiting for.
  done = true;
  self.join();
  for (std::thread& thread : threads) thread.join();
  return all;
}

TEST(ReaderWriterLockTest, AWriterGetsInWhileReadersComeWithoutAPause) {
  // One writer needs 200 holds against 4 readers.
  EXPECT_TRUE(HoldsWhileOthersNeverPause(true, 4, 200));
}

TEST(ReaderWriterLockTest, AReaderGetsInWhileWritersComeOneAfterAnother) {
  EXPECT_TRUE(HoldsWhileOthersNeverPause(false, 2, 200));
}

TEST(ReaderWriterLockTest, TryEnterExclusiveOnlyWhenNobodyHoldsIt) {
  CReaderWriterLock lock;
  // Tries from a second thread, so that the holder and the one trying are never the same thread.
  // The join comes before entered is read.
  const auto tryFromAnotherThread = [&lock] {
    bool entered = false;
    std::thread([&] {
      entered = lock.TryEnterExclusive();
      if (entered) lock.LeaveExclusive();
    }).join();
    return entered;
  };
  EXPECT_TRUE(tryFromAnotherThread());
  lock.EnterShared();
  EXPECT_FALSE(tryFromAnotherThread());
  lock.LeaveShared();
  lock.EnterExclusive();
  EXPECT_FALSE(tryFromAnotherThread());
  lock.LeaveExclusive();
  ASSERT_TRUE(lock.TryEnterExclusive());
  lock.LeaveExclusive();
  // Would block if the exclusive hold won by the try had not been given back.
  SharedHold afterwards(lock);
}

}  // namespace
}  // namespace reportsdk
