/*
 * Subtracts unsigned tick counts, allowing for one wrap.
 */
#include "transport/elapsed_time.h"

namespace reportsdk {

uint32_t ElapsedMs(uint32_t startTick, uint32_t nowTick) {
  if (nowTick >= startTick) return nowTick - startTick;
  // Start 0xFFFFFFFF, now 4: the modular difference 5 becomes 4.
  return nowTick - startTick - 1u;
}

}  // namespace reportsdk
