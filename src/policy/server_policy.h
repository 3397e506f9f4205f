#pragma once
// Where and how reports are sent: the collector host, the fallback addresses,
// the keep-alive timeout and the per-act strategy.

#include <cstdint>
#include <string>

#include "platform/env.h"
#include "platform/sync.h"
#include "policy/act_strategy.h"
#include "policy/fallback_list.h"
#include "policy/retry_delays.h"
#include "stats/report_stats.h"

namespace reportsdk {

// One per report centre. Host threads decide and set the timeout, worker
// threads read the timeout and pick fallback addresses. The policy lock guards
// the host name, the timeout, the retry delays and the strategy; the fallback list has its own
// lock. The two are never held together; the counters it counts refusals in
// are atomic.
class CServerPolicy {
 public:
  explicit CServerPolicy(CReportStats* stats, platform::Env* env = platform::Env::Default());
  CServerPolicy(const CServerPolicy&) = delete;
  CServerPolicy& operator=(const CServerPolicy&) = delete;

  // Never changes after construction, so the reference stays valid while the
  // policy lives.
  const std::string& GetCollectorHost();
  CFallbackList* GetFallbackAddresses() { return &fallbackAddresses_; }
  void PickFallbackAddress(std::string* out) { fallbackAddresses_.PickFallbackAddress(out); }

  uint32_t GetKeepAliveTimeoutMs();
  void SetKeepAliveTimeoutMs(uint32_t milliseconds);

  // The build's waits between rounds unless a test sets others.
  RetryDelays GetRetryDelays();
  void SetRetryDelays(const RetryDelays& delays);

  // True when a report of act is to be sent; *priority is written on every
  // call. A refusal counts strategylost once the policy lock is released.
  bool ShouldReport(const std::string& act, int32_t* priority);

  // The library leaves the strategy tables empty; these fill them.
  void SetDroppedAct(const std::string& act);
  void SetActPercentage(const std::string& act, int32_t percentage);
  void SetActPriority(const std::string& act, int32_t priority);
  void SetGlobalPercentage(int32_t percentage);

 private:
  std::string collectorHost_;
  CFallbackList fallbackAddresses_;
  CActStrategy strategy_;
  CReportStats* const stats_;
  uint32_t keepAliveTimeoutMs_ = 60000;
  RetryDelays retryDelays_;
  platform::CriticalSection lock_;
};

}  // namespace reportsdk
