/*
 * Checks the counter set of CReportStats: the names and order of its counters, that each counter
 * is stored apart from the others, that sums wrap at 32 bits, and that increments from several
 * threads are not lost. Each case builds its own CReportStats, so no counts carry over between
 * them. Loops turn an index into a StatCounter, which relies on the counters being numbered from 0
 * without gaps.
 */
#include "stats/report_stats.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace reportsdk {
namespace {

TEST(CReportStatsTest, CountersAreNamedInSummaryOrder) {
  const char* const expected[] = {"firstreport",    "resumereport", "succeedreport",
                                  "failreport",     "firstconnect", "resumeconnect",
                                  "succeedconnect", "failconnect",  "normallost",
                                  "strategylost",   "errorlost",    "quitlost",
                                  "overflowlost",   "spooled",      "restored",
                                  "spoollost",      "pausedreport", "consentlost",
                                  "journallost"};
  // An assertion rather than an expectation: the loop below indexes expected by counter, so a
  // longer enum must end the test before it reads past the array.
  ASSERT_EQ(sizeof expected / sizeof expected[0], static_cast<size_t>(kStatCounterCount));
  for (int counter = 0; counter < kStatCounterCount; ++counter) {
    EXPECT_EQ(std::string(StatCounterName(StatCounter(counter))), expected[counter]);
  }
  // Pins two numeric values as well as the names; errorlost is the eleventh name, hence 10.
  EXPECT_EQ(kFirstReport, 0);
  EXPECT_EQ(kErrorLost, 10);
}

// Every counter ends with a different value, 1 for counter 0 up to 19 for counter 18, so an
// increment that lands on a neighbour shows up as a wrong count.
TEST(CReportStatsTest, EachIncrementTouchesOnlyItsOwnCounter) {
  CReportStats stats;
  for (int counter = 0; counter < kStatCounterCount; ++counter) {
    EXPECT_EQ(stats.Get(StatCounter(counter)), 0u);
  }
  // Counter i is incremented i + 1 times.
  for (int counter = 0; counter < kStatCounterCount; ++counter) {
    for (int i = 0; i <= counter; ++i) stats.Increment(StatCounter(counter));
  }
  for (int counter = 0; counter < kStatCounterCount; ++counter) {
    EXPECT_EQ(stats.Get(StatCounter(counter)), static_cast<uint32_t>(counter + 1))
        << StatCounterName(StatCounter(counter));
  }
}

TEST(CReportStatsTest, AddCountsManyAtOnceAndWraps) {
  CReportStats stats;
  stats.Add(kQuitLost, 10000);
  stats.Increment(kQuitLost);
  EXPECT_EQ(stats.Get(kQuitLost), 10001u);
  // 0xFFFFFFFF + 2 is 1 modulo 2^32, and the wrap must not carry into another counter.
  stats.Add(kOverflowLost, 0xFFFFFFFFu);
  stats.Add(kOverflowLost, 2);
  EXPECT_EQ(stats.Get(kOverflowLost), 1u);
  EXPECT_EQ(stats.Get(kErrorLost), 0u);
}

// With 8 threads, 0, 2, 4 and 6 add to kFailConnect, 1 and 5 to counter 0, and 3 and 7 to counter
// 1, while all of them add to kSucceedConnect. That gives 160000, 80000, 40000 and 40000.
TEST(CReportStatsTest, ConcurrentIncrementsLoseNothing) {
  CReportStats stats;
  constexpr int kThreads = 8;
  constexpr uint32_t kPerThread = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&stats, t] {
      // Half the threads share one counter; the others spread over two.
      const StatCounter own = t % 2 == 0 ? kFailConnect : StatCounter(t % 4 == 1 ? 0 : 1);
      for (uint32_t i = 0; i < kPerThread; ++i) {
        stats.Increment(kSucceedConnect);
        stats.Increment(own);
      }
    });
  }
  // The counts are final only after every thread has been joined.
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(stats.Get(kSucceedConnect), kThreads * kPerThread);
  EXPECT_EQ(stats.Get(kFailConnect), kThreads / 2 * kPerThread);
  EXPECT_EQ(stats.Get(kFirstReport), kThreads / 4 * kPerThread);
  EXPECT_EQ(stats.Get(kResumeReport), kThreads / 4 * kPerThread);
}

}  // namespace
}  // namespace reportsdk
