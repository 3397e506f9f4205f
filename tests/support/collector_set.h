#pragma once
// The collector and its seven fallback addresses as a library built for one
// loopback port sees them: scripted collectors on 127.0.0.1 to 127.0.0.8.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/bounded_wait.h"
#include "support/request_parts.h"
#include "support/scripted_collector.h"

namespace reportsdk {
namespace test_support {

// Used by the test thread; each collector runs threads of its own. The parts
// of the requests they record are read with request_parts.h.
class CollectorSet {
 public:
  explicit CollectorSet(uint16_t port);
  CollectorSet(const CollectorSet&) = delete;
  CollectorSet& operator=(const CollectorSet&) = delete;

  bool listening() const;
  ScriptedCollector& primary() { return *collectors_[0]; }
  // Applied to all eight.
  void SetDefaultAction(const CollectorAction& action);
  // Applied to the seven fallbacks only.
  void SetFallbackAction(const CollectorAction& action);
  void SetResponder(const ScriptedCollector::Responder& responder);
  // The primary's requests, then each fallback's.
  std::vector<RecordedRequest> AllRequests();
  // Each fallback's requests, in the order of the addresses.
  std::vector<RecordedRequest> FallbackRequests();
  size_t TotalRequests();
  ::testing::AssertionResult WaitForTotal(size_t count, uint32_t timeoutMs);
  // Waits until no request has come for quietMs (scaled).
  void WaitQuiet(uint32_t quietMs);
  // Waits until no collector has a connection open, then until no request
  // has come for 300 ms (scaled): once the clients have ended, everything
  // they sent has been recorded.
  ::testing::AssertionResult WaitIdle(uint32_t timeoutMs = 30000);
  // How many connections each collector has accepted so far.
  std::vector<int> ConnectionMarks();
  // WaitIdle for the connections accepted after marks only: under Wine the
  // connection of a killed process may stay open for many seconds.
  ::testing::AssertionResult WaitIdleSince(const std::vector<int>& marks,
                                           uint32_t timeoutMs = 30000);
  void Stop();

 private:
  std::vector<std::unique_ptr<ScriptedCollector>> collectors_;
};

}  // namespace test_support
}  // namespace reportsdk
