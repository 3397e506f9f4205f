#pragma once
// Time limits of tests on a slow machine. Every limit a test waits up to, and
// every margin it allows a timed behaviour beyond its nominal time, is
// multiplied by REPORTSDK_TEST_TIME_SCALE (a whole number from 1 to 100,
// default 1), which scripts/test raises on a machine with few cores. Nominal
// times the product keeps (a deadline, a timeout) are never scaled: only the
// slack a test gives the machine.

#include <cstdint>

namespace reportsdk {
namespace testing {

// The factor, read from the environment once; 1 when unset or malformed.
uint32_t TimeScale();
// ms times the factor.
uint32_t ScaledMs(uint32_t ms);

}  // namespace testing
}  // namespace reportsdk
