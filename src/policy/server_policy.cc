/*
 * Holds the sending settings shared between threads, with the methods here taking the policy lock
 * for one read or write at a time. The constructor fills the host, retry delays and fallback list
 * from the build settings. An act goes through ShouldReport, where the strategy, which has no lock
 * of its own, decides under the policy lock and a refusal is then counted.
 */
#include "policy/server_policy.h"

#include <iterator>
#include <utility>
#include <vector>

#include "build_settings.h"

namespace reportsdk {

CServerPolicy::CServerPolicy(CReportStats* stats, platform::Env* env)
    : fallbackAddresses_(env),
      stats_(stats),
      retryDelays_{settings::kRetryDelayMs, settings::kRetryMaxDelayMs} {
  collectorHost_ = settings::kCollectorHost;
  std::vector<std::string> addresses(std::begin(settings::kFallbackAddresses),
                                     std::end(settings::kFallbackAddresses));
  fallbackAddresses_.Replace(std::move(addresses));
}

const std::string& CServerPolicy::GetCollectorHost() {
  platform::ScopedLock hold(lock_);
  // The lock ends with this return, so callers read the string unlocked; that holds only while
  // nothing assigns collectorHost_ after the constructor.
  return collectorHost_;
}

uint32_t CServerPolicy::GetKeepAliveTimeoutMs() {
  platform::ScopedLock hold(lock_);
  return keepAliveTimeoutMs_;
}

void CServerPolicy::SetKeepAliveTimeoutMs(uint32_t milliseconds) {
  platform::ScopedLock hold(lock_);
  keepAliveTimeoutMs_ = milliseconds;
}

RetryDelays CServerPolicy::GetRetryDelays() {
  platform::ScopedLock hold(lock_);
  // Copied under the lock, so firstMs and maxMs come from the same SetRetryDelays call.
  return retryDelays_;
}

void CServerPolicy::SetRetryDelays(const RetryDelays& delays) {
  platform::ScopedLock hold(lock_);
  retryDelays_ = delays;
}

bool CServerPolicy::ShouldReport(const std::string& act, int32_t* priority) {
  bool accepted;
  {
    platform::ScopedLock hold(lock_);
    accepted = strategy_.Decide(act, priority);
  }
  if (!accepted) stats_->Increment(kStrategyLost);
  return accepted;
}

void CServerPolicy::SetDroppedAct(const std::string& act) {
  platform::ScopedLock hold(lock_);
  strategy_.SetDroppedAct(act);
}

void CServerPolicy::SetActPercentage(const std::string& act, int32_t percentage) {
  platform::ScopedLock hold(lock_);
  strategy_.SetActPercentage(act, percentage);
}

void CServerPolicy::SetActPriority(const std::string& act, int32_t priority) {
  platform::ScopedLock hold(lock_);
  strategy_.SetActPriority(act, priority);
}

void CServerPolicy::SetGlobalPercentage(int32_t percentage) {
  platform::ScopedLock hold(lock_);
  strategy_.SetGlobalPercentage(percentage);
}

}  // namespace reportsdk
