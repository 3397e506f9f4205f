#pragma once
// A bounded wait that a quit can cut short.

#include <algorithm>
#include <cstdint>

#include "threading/quit_deadline.h"

namespace reportsdk {

enum class WaitOutcome { kReady, kTimedOut, kFailed, kQuitDeadline };

// A quit that begins during a wait is noticed within this time.
constexpr uint32_t kQuitCheckSliceMs = 100;

// Waits up to timeoutMs with waitOnce(milliseconds), which returns a positive
// value when ready, 0 when its time ran out and a negative value on failure.
// With a deadline the wait is cut into slices, so that it ends when the
// deadline passes (armed before or during the wait). The slices are counted,
// not timed: each one that runs out has waited its whole length.
template <typename WaitOnce>
WaitOutcome WaitWithinDeadline(const CQuitDeadline* deadline, uint32_t timeoutMs,
                               WaitOnce waitOnce) {
  if (deadline == nullptr) {
    const int ready = waitOnce(timeoutMs);
    return ready > 0 ? WaitOutcome::kReady : ready == 0 ? WaitOutcome::kTimedOut
                                                        : WaitOutcome::kFailed;
  }
  uint32_t left = timeoutMs;
  for (;;) {
    const uint32_t remaining = deadline->RemainingMs();
    if (remaining == 0) return WaitOutcome::kQuitDeadline;
    const uint32_t slice = std::min({left, kQuitCheckSliceMs, remaining});
    const int ready = waitOnce(slice);
    if (ready > 0) return WaitOutcome::kReady;
    if (ready < 0) return WaitOutcome::kFailed;
    left -= slice;
    if (left == 0) return WaitOutcome::kTimedOut;
  }
}

}  // namespace reportsdk
