#pragma once
// The moment a quit ends the last sends of one endpoint.

#include <atomic>
#include <cstdint>

#include "platform/env.h"

namespace reportsdk {

// Armed once by the thread that quits, before it wakes the worker; read by the
// worker thread and its connections between and inside their waits. Atomics,
// no lock. Unarmed it never passes, so a worker that is not quitting waits as
// long as its timeouts say.
class CQuitDeadline {
 public:
  explicit CQuitDeadline(platform::Env* env = platform::Env::Default()) : env_(env) {}
  CQuitDeadline(const CQuitDeadline&) = delete;
  CQuitDeadline& operator=(const CQuitDeadline&) = delete;

  // The deadline is timeoutMs after the tick startTick.
  void Arm(uint32_t startTick, uint32_t timeoutMs);
  bool IsArmed() const { return armed_.load(std::memory_order_acquire); }
  // Milliseconds left until the deadline: 0 once it has passed, kInfinite
  // while unarmed.
  uint32_t RemainingMs() const;
  bool HasPassed() const { return RemainingMs() == 0; }

 private:
  platform::Env* const env_;
  std::atomic<uint32_t> startTick_{0};
  std::atomic<uint32_t> timeoutMs_{0};
  std::atomic<bool> armed_{false};
};

}  // namespace reportsdk
