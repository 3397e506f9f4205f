#pragma once
// The one wait of the tests for a state another thread or process reaches:
// it polls, gives up after a limit that scales with the machine (see
// test_time.h), and its failure names what it waited for and how long.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "support/test_time.h"

namespace reportsdk {
namespace testing {

// The limit of a wait that gives none, before scaling.
constexpr uint32_t kDefaultWaitMs = 20000;

// Polls reached() until it holds (success) or ScaledMs(limitMs) has passed
// (a failure "waited N ms for <what>"). The polls start a millisecond apart
// and back off to 20 ms, so a cheap state is seen at once and an expensive
// one (a file read) does not take a core. Use as
// ASSERT_TRUE(WaitFor("the first request", [&] { ... }));
inline ::testing::AssertionResult WaitFor(const std::string& what,
                                          const std::function<bool()>& reached,
                                          uint32_t limitMs = kDefaultWaitMs) {
  const uint32_t scaledMs = ScaledMs(limitMs);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs);
  uint32_t pauseMs = 1;
  while (!reached()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure() << "waited " << scaledMs << " ms for " << what;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    if (pauseMs < 20) pauseMs *= 2;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing
}  // namespace reportsdk
