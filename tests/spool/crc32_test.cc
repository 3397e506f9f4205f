/*
 * Checks Crc32 against known values, in one call and continued across two.
 */
#include "spool/crc32.h"

#include <string>

#include <gtest/gtest.h>

namespace reportsdk {
namespace {

TEST(Crc32Test, MatchesTheCheckValuesOfTheStandard) {
  struct Case {
    std::string input;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
  };
  for (const Case& c : cases) {
    // The explicit size makes all 32 zero bytes count.
    EXPECT_EQ(Crc32(c.input.data(), c.input.size()), c.crc) << c.input;
  }
}

TEST(Crc32Test, ContinuesOverPieces) {
  const std::string text = "123456789";
  // Splits 0 and 9 leave one piece empty, which must not change the result.
  for (size_t split = 0; split <= text.size(); ++split) {
    const uint32_t first = Crc32(text.data(), split);
    // At split 4, the CRC of "1234" seeds that of "56789".
    EXPECT_EQ(Crc32(text.data() + split, text.size() - split, first), 0xCBF43926u) << split;
  }
}

}  // namespace
}  // namespace reportsdk
