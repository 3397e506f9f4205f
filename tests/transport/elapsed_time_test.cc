/*
 * Checks ElapsedMs on 32-bit tick pairs, with and without a counter wrap between them.
 */
#include "transport/elapsed_time.h"

#include <gtest/gtest.h>

namespace reportsdk {
namespace {

TEST(ElapsedMsTest, CountsForwardAndOneLessAcrossTheWrap) {
  struct Case {
    uint32_t start;
    uint32_t now;
    uint32_t expected;
  };
  // For example, 0xFFFFFF00 to 0x10 is 0x110 ticks modulo 2^32, and one less gives 0x10F.
  const Case cases[] = {
      {1000, 1000, 0},
      {1000, 61000, 60000},
      {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
      // Wrapped: the modular difference less one.
      {0xFFFFFFFFu, 0, 0},
      {0xFFFFFF00u, 0x10u, 0x10Fu},
      {0xFFFFF000u, 0xFFFFF000u + 60000u, 59999},
      {1, 0, 0xFFFFFFFEu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElapsedMs(c.start, c.now), c.expected) << c.start << " -> " << c.now;
  }
}

}  // namespace
}  // namespace reportsdk
