#pragma once
// The collector and its seven fallback addresses as a library built for one
// loopback port sees them: scripted collectors on 127.0.0.1 to 127.0.0.8.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/bounded_wait.h"
#include "support/scripted_collector.h"

namespace reportsdk {
namespace reliability {

// Used by the test thread; each collector runs threads of its own.
class CollectorSet {
 public:
  explicit CollectorSet(uint16_t port);
  CollectorSet(const CollectorSet&) = delete;
  CollectorSet& operator=(const CollectorSet&) = delete;

  bool listening() const;
  test_support::ScriptedCollector& primary() { return *collectors_[0]; }
  // Applied to all eight.
  void SetDefaultAction(const test_support::CollectorAction& action);
  void SetResponder(const test_support::ScriptedCollector::Responder& responder);
  // The primary's requests, then each fallback's.
  std::vector<test_support::RecordedRequest> AllRequests();
  size_t TotalRequests();
  ::testing::AssertionResult WaitForTotal(size_t count, uint32_t timeoutMs);
  // Waits until no request has come for quietMs (scaled).
  void WaitQuiet(uint32_t quietMs);
  // Waits until every collector is idle (ScriptedCollector::Idle): once the
  // clients have ended, everything they sent has been recorded.
  ::testing::AssertionResult WaitIdle(uint32_t timeoutMs = 30000);
  void Stop();

 private:
  std::vector<std::unique_ptr<test_support::ScriptedCollector>> collectors_;
};

// The request-URI of a recorded request; empty when its line is malformed.
std::string UriOf(const std::string& request);
// The value of the Host header; empty when there is none.
std::string HostOf(const std::string& request);
// Whether the request asks for a persistent connection.
bool WantsKeepAlive(const std::string& request);

}  // namespace reliability
}  // namespace reportsdk
