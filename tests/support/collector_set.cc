/*
 * Runs eight scripted collectors on consecutive loopback addresses with one shared port and treats
 * them as a unit. Settings are passed on to each collector, and requests and connection counts are
 * gathered from them in address order. Index 0 is the primary, and the loops that start at 1 cover
 * the fallbacks. The waits build on each other: WaitIdle calls WaitIdleSince, which ends with
 * WaitQuiet.
 */
#include "support/collector_set.h"

#include "platform/raw_thread.h"
#include "support/test_time.h"

namespace reportsdk {
namespace test_support {

CollectorSet::CollectorSet(uint16_t port) {
  for (int i = 1; i <= 8; ++i) {
    collectors_.push_back(std::make_unique<ScriptedCollector>("127.0.0." + std::to_string(i), port));
  }
}

// One address that could not be bound makes the whole set unusable, so a single failure gives
// false.
bool CollectorSet::listening() const {
  for (const auto& collector : collectors_) {
    if (!collector->listening()) return false;
  }
  return true;
}

void CollectorSet::SetDefaultAction(const CollectorAction& action) {
  for (auto& collector : collectors_) collector->SetDefaultAction(action);
}

void CollectorSet::SetFallbackAction(const CollectorAction& action) {
  for (size_t i = 1; i < collectors_.size(); ++i) collectors_[i]->SetDefaultAction(action);
}

void CollectorSet::SetResponder(const ScriptedCollector::Responder& responder) {
  for (auto& collector : collectors_) collector->SetResponder(responder);
}

std::vector<RecordedRequest> CollectorSet::AllRequests() {
  std::vector<RecordedRequest> all;
  for (auto& collector : collectors_) {
    for (RecordedRequest& request : collector->Requests()) all.push_back(std::move(request));
  }
  return all;
}

std::vector<RecordedRequest> CollectorSet::FallbackRequests() {
  std::vector<RecordedRequest> all;
  for (size_t i = 1; i < collectors_.size(); ++i) {
    for (RecordedRequest& request : collectors_[i]->Requests()) all.push_back(std::move(request));
  }
  return all;
}

size_t CollectorSet::TotalRequests() {
  size_t total = 0;
  for (auto& collector : collectors_) total += collector->Requests().size();
  return total;
}

::testing::AssertionResult CollectorSet::WaitForTotal(size_t count, uint32_t timeoutMs) {
  // At least count, not exactly: extra requests do not fail the wait, so a test that needs an
  // exact number has to check it afterwards.
  return testing::WaitFor(std::to_string(count) + " requests at the collectors",
                          [&] { return TotalRequests() >= count; }, timeoutMs);
}

::testing::AssertionResult CollectorSet::WaitIdle(uint32_t timeoutMs) {
  // Marks of zero leave no connection out, so every one accepted since the start must be closed.
  return WaitIdleSince(std::vector<int>(collectors_.size(), 0), timeoutMs);
}

std::vector<int> CollectorSet::ConnectionMarks() {
  std::vector<int> marks;
  for (auto& collector : collectors_) marks.push_back(collector->ConnectionCount());
  return marks;
}

::testing::AssertionResult CollectorSet::WaitIdleSince(const std::vector<int>& marks,
                                                       uint32_t timeoutMs) {
  const ::testing::AssertionResult closed = testing::WaitFor(
      "every collector without an open connection",
      [&] {
        for (size_t i = 0; i < collectors_.size(); ++i) {
          // A collector without a mark counts from 0, so a short or empty marks vector is allowed.
          if (collectors_[i]->OpenConnectionCount(i < marks.size() ? marks[i] : 0) != 0) {
            return false;
          }
        }
        return true;
      },
      timeoutMs);
  // A connection still waiting to be accepted is taken within a few of the
  // accept thread's polls.
  if (closed) WaitQuiet(300);
  return closed;
}

void CollectorSet::WaitQuiet(uint32_t quietMs) {
  // Compares totals one pause apart and starts again after a change: with 5 requests seen and then
  // 7, it needs another full pause at 7. There is no upper limit, so the clients must stop sending
  // for it to return.
  for (size_t seen = TotalRequests();;) {
    platform::SleepMs(testing::ScaledMs(quietMs));
    const size_t now = TotalRequests();
    if (now == seen) return;
    seen = now;
  }
}

void CollectorSet::Stop() {
  for (auto& collector : collectors_) collector->Stop();
}

}  // namespace test_support
}  // namespace reportsdk
