/*
 * Checks FixedText's number formatting against snprintf, and its behaviour when the caller's
 * buffer is full.
 */
#include "logging/fixed_text.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace reportsdk {
namespace {

std::string TextOf(const FixedText& text) { return std::string(text.data(), text.size()); }

TEST(FixedTextTest, SignedNumbersAreWhatPrintfWrites) {
  const int64_t values[] = {0, 7, -7, 42, -42, 1234567, -1234567,
                            std::numeric_limits<int64_t>::max(),
                            std::numeric_limits<int64_t>::min()};
  for (const int64_t value : values) {
    // The width includes the minus sign: -7 at width 3 is "-07", and longer numbers are not
    // shortened.
    for (const int width : {1, 2, 3, 4}) {
      char storage[32];
      FixedText text(storage, sizeof storage);
      text.AppendSigned(value, width);
      char expected[32];
      std::snprintf(expected, sizeof expected, "%0*lld", width, static_cast<long long>(value));
      EXPECT_EQ(TextOf(text), expected) << value << " " << width;
    }
  }
}

TEST(FixedTextTest, WhatDoesNotFitIsDroppedAndMarksTheTextCut) {
  char storage[8];
  FixedText text(storage, sizeof storage);
  text.Append("abc");
  text.AppendUnsigned(12345);
  // Three letters and five digits fill all eight bytes, so no room is reserved for a terminator
  // and the text does not yet count as cut.
  EXPECT_EQ(TextOf(text), "abc12345");
  EXPECT_FALSE(text.cut());
  text.Append("x");
  EXPECT_TRUE(text.cut());
  EXPECT_EQ(TextOf(text), "abc12345");

  char small[4];
  FixedText number(small, sizeof small);
  number.AppendUnsigned(123456);
  EXPECT_TRUE(number.cut());
  // Six digits exceed four bytes, and the number is dropped whole: a leading part would read as a
  // different number.
  EXPECT_EQ(number.size(), 0u);
}

}  // namespace
}  // namespace reportsdk
