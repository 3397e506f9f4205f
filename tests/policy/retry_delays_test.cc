/*
 * Checks the wait before a retry round against exact numbers, which works because the random value
 * is an argument: the tests cover the doubling, the bound, the jitter and the zero cases.
 */
#include "policy/retry_delays.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace reportsdk {
namespace {

constexpr uint32_t kMiddle = 0x80000000u;  // a random value that moves nothing

TEST(RetryDelaysTest, WaitsDoubleEachRoundUpToTheBound) {
  const RetryDelays delays{30000, 900000};
  // Five doublings of 30000 give 960000, so round 6 is already cut to 900000, and a huge count has
  // to stay there.
  const struct {
    uint32_t failedRounds;
    uint32_t expected;
  } cases[] = {{1, 30000}, {2, 60000},  {3, 120000}, {4, 240000},
               {5, 480000}, {6, 900000}, {7, 900000}, {4000000000u, 900000}};
  for (const auto& c : cases) {
    EXPECT_EQ(RoundWaitMs(delays, c.failedRounds, kMiddle), c.expected) << c.failedRounds;
  }
}

TEST(RetryDelaysTest, JitterStaysWithinTwentyPercentEitherWay) {
  const RetryDelays delays{1000, 4000};
  EXPECT_EQ(RoundWaitMs(delays, 1, 0), 800u);
  EXPECT_EQ(RoundWaitMs(delays, 1, 0xFFFFFFFFu), 1199u);
  // Jitter applies after the bound: round 3 reaches 4000, and the wait may still come out at 4799.
  EXPECT_EQ(RoundWaitMs(delays, 3, 0), 3200u);
  EXPECT_EQ(RoundWaitMs(delays, 3, 0xFFFFFFFFu), 4799u);
  // The largest settings do not overflow.
  EXPECT_EQ(RoundWaitMs({86400000, 86400000}, 99, 0xFFFFFFFFu), 103679999u);
}

TEST(RetryDelaysTest, AFirstDelayOfZeroTurnsEveryWaitOff) {
  for (uint32_t round : {1u, 2u, 50u}) EXPECT_EQ(RoundWaitMs({0, 900000}, round, kMiddle), 0u);
  // A wait never rounds down to none.
  EXPECT_EQ(RoundWaitMs({1, 1}, 1, 0), 1u);
}

}  // namespace
}  // namespace reportsdk
