#include "threading/quit_deadline.h"

namespace reportsdk {

void CQuitDeadline::Arm(uint32_t startTick, uint32_t timeoutMs) {
  startTick_.store(startTick, std::memory_order_relaxed);
  timeoutMs_.store(timeoutMs, std::memory_order_relaxed);
  armed_.store(true, std::memory_order_release);
}

uint32_t CQuitDeadline::RemainingMs() const {
  if (!IsArmed()) return platform::kInfinite;
  // Modular: the tick counter may wrap between the start and now.
  const uint32_t elapsed = env_->TickCount() - startTick_.load(std::memory_order_relaxed);
  const uint32_t timeout = timeoutMs_.load(std::memory_order_relaxed);
  return elapsed >= timeout ? 0 : timeout - elapsed;
}

}  // namespace reportsdk
