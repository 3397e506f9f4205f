/*
 * Checks the integer and whole-number formatters against the C library itself: the expected text
 * comes from snprintf at run time, so no digits are written out by hand.
 */
#include "content/decimal_text.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace reportsdk {
namespace {

// The C formats are the definition of these texts.
template <typename T>
std::string Printed(const char* format, T value) {
  // The longest text here is -1e308 under "%.0f": a sign, 309 digits and the NUL, 311 bytes in
  // all. A larger type or added decimals would need this size checked again.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

TEST(DecimalTextTest, IntegersReadAsTheirCFormats) {
  for (int32_t value : {std::numeric_limits<int32_t>::min(), -1000000, -1, 0, 7, 1718000000,
                        std::numeric_limits<int32_t>::max()}) {
    EXPECT_EQ(FormatInt32(value), Printed("%d", static_cast<int>(value)));
  }
  for (uint32_t value : {0u, 9u, 10u, 4294967295u}) {
    EXPECT_EQ(FormatUInt32(value), Printed("%u", static_cast<unsigned>(value)));
  }
  for (uint16_t value : {uint16_t{0}, uint16_t{80}, uint16_t{65535}}) {
    EXPECT_EQ(FormatUInt16(value), Printed("%u", static_cast<unsigned>(value)));
  }
  for (int64_t value : {std::numeric_limits<int64_t>::min(), int64_t{-1}, int64_t{0},
                        int64_t{1} << 40, std::numeric_limits<int64_t>::max()}) {
    EXPECT_EQ(FormatInt64(value), Printed("%lld", static_cast<long long>(value)));
  }
}

TEST(DecimalTextTest, WholeNumbersRoundLikePercentDotZeroF) {
  // 2.5 is a tie, so the formatter must round ties as snprintf does.
  for (double value : {0.0, 0.4, 2.5, -3.7, 604800.0, 1e300, -1e308}) {
    EXPECT_EQ(FormatWhole(value), Printed("%.0f", value));
  }
}

}  // namespace
}  // namespace reportsdk
