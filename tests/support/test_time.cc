/*
 * Reads a factor from the environment once and multiplies the tests' time limits by it.
 */
#include "support/test_time.h"

#include <cstdlib>
#include <string>

namespace reportsdk {
namespace testing {

uint32_t TimeScale() {
  static const uint32_t scale = [] {
    const char* text = std::getenv("REPORTSDK_TEST_TIME_SCALE");
    if (text == nullptr || *text == '\0') return 1u;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // The whole text must be a number: "4" gives 4, but "4x", "0" and "101" give 1.
    return (*end == '\0' && value >= 1 && value <= 100) ? static_cast<uint32_t>(value) : 1u;
  }();
  return scale;
}

uint32_t ScaledMs(uint32_t ms) { return ms * TimeScale(); }

}  // namespace testing
}  // namespace reportsdk
