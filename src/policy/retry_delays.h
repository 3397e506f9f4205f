#pragma once
// The waits of a failing endpoint: between the rounds of a report, and the
// pause of the endpoint after its failed rounds in a row.

#include <cstdint>

namespace reportsdk {

// The wait after the first failed round, and the bound of the doubling. A
// first wait of 0 turns every wait and pause off: a failed round is then
// resubmitted at once.
struct RetryDelays {
  uint32_t firstMs;
  uint32_t maxMs;
};

// The wait after the failedRounds-th failed round in a row (1 or more):
// firstMs doubled failedRounds - 1 times, at most maxMs, then moved by up to
// 20 % either way by random (a value from the whole 32-bit range), so that
// many hosts that failed together do not come back in step. 0 when firstMs
// is 0. Pure: any thread.
uint32_t RoundWaitMs(const RetryDelays& delays, uint32_t failedRounds, uint32_t random);

}  // namespace reportsdk
