#include "policy/retry_delays.h"

#include <algorithm>

namespace reportsdk {

uint32_t RoundWaitMs(const RetryDelays& delays, uint32_t failedRounds, uint32_t random) {
  if (delays.firstMs == 0) return 0;
  uint64_t wait = delays.firstMs;
  for (uint32_t round = 1; round < failedRounds && wait < delays.maxMs; ++round) wait *= 2;
  wait = std::min<uint64_t>(std::max(wait, uint64_t{1}), std::max(delays.maxMs, delays.firstMs));
  // 80 % of the wait plus up to 40 % of it, in proportion to random.
  const uint64_t spread = wait * 2 / 5;
  const uint64_t jittered = wait - wait / 5 + ((spread * random) >> 32);
  return static_cast<uint32_t>(std::max<uint64_t>(jittered, 1));
}

}  // namespace reportsdk
