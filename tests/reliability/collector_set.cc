/*
 * Runs eight scripted collectors as one set and reads the raw text of the requests they record.
 * Settings are passed on to each collector in turn, and totals are added up afresh from the
 * collectors' own records on each call, so the set keeps no count of its own. The waits are built
 * on those totals and on polling. The free functions at the end pick the target, the host and the
 * connection wish out of a request.
 */
#include "collector_set.h"

#include "e2e_support.h"
#include "platform/thread.h"
#include "support/test_time.h"

namespace reportsdk {
namespace reliability {

using test_support::CollectorAction;
using test_support::RecordedRequest;
using test_support::ScriptedCollector;

CollectorSet::CollectorSet(uint16_t port) {
  for (int i = 1; i <= 8; ++i) {
    collectors_.push_back(std::make_unique<ScriptedCollector>("127.0.0." + std::to_string(i), port));
  }
}

bool CollectorSet::listening() const {
  for (const auto& collector : collectors_) {
    if (!collector->listening()) return false;
  }
  return true;
}

void CollectorSet::SetDefaultAction(const CollectorAction& action) {
  for (auto& collector : collectors_) collector->SetDefaultAction(action);
}

void CollectorSet::SetResponder(const ScriptedCollector::Responder& responder) {
  for (auto& collector : collectors_) collector->SetResponder(responder);
}

// The result is grouped by collector, in address order, and is not sorted by arrival across the
// set.
std::vector<RecordedRequest> CollectorSet::AllRequests() {
  std::vector<RecordedRequest> all;
  for (auto& collector : collectors_) {
    for (RecordedRequest& request : collector->Requests()) all.push_back(std::move(request));
  }
  return all;
}

size_t CollectorSet::TotalRequests() {
  size_t total = 0;
  for (auto& collector : collectors_) total += collector->Requests().size();
  return total;
}

::testing::AssertionResult CollectorSet::WaitForTotal(size_t count, uint32_t timeoutMs) {
  // More requests than count also satisfy this, so a test that needs an exact number compares
  // TotalRequests afterwards.
  return testing::WaitFor(std::to_string(count) + " requests at the collectors",
                          [&] { return TotalRequests() >= count; }, timeoutMs);
}

::testing::AssertionResult CollectorSet::WaitIdle(uint32_t timeoutMs) {
  return testing::WaitFor(
      "every collector without an open or waiting connection",
      [&] {
        for (auto& collector : collectors_) {
          if (!collector->Idle()) return false;
        }
        return true;
      },
      timeoutMs);
}

void CollectorSet::WaitQuiet(uint32_t quietMs) {
  // Returns once two totals taken one scaled interval apart are equal. Each new request starts
  // another interval, and there is no upper limit on the wait.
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

// For "GET /a HTTP/1.1" the spaces are at 3 and 6, which leaves the two characters from 4 on.
std::string UriOf(const std::string& request) {
  const size_t space = request.find(' ');
  const size_t end = request.find(" HTTP/1.1\r\n");
  if (space == std::string::npos || end == std::string::npos || end < space) return "";
  return request.substr(space + 1, end - space - 1);
}

std::string HostOf(const std::string& request) {
  const std::string name = "\r\nHost: ";
  const size_t at = request.find(name);
  if (at == std::string::npos) return "";
  const size_t begin = at + name.size();
  return request.substr(begin, request.find("\r\n", begin) - begin);
}

// Matches the whole header line with its exact case, so "Connection: Close" gives false.
bool WantsKeepAlive(const std::string& request) {
  return request.find("\r\nConnection: Keep-Alive\r\n") != std::string::npos;
}

}  // namespace reliability
}  // namespace reportsdk
