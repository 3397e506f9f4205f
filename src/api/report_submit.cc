#include <utility>

#include "api/report_sdk.h"
#include "center/report_center.h"
#include "content/query_builder.h"
#include "dispatch/dispatch_manager.h"
#include "policy/server_policy.h"
#include "stats/report_stats.h"

namespace reportsdk {

bool CReportSDK::Submit(const std::string& act, const std::string& data, bool keepAlive) {
  platform::ScopedLock lock(lock_);
  if (!manager_ || act.empty() || data.empty()) return false;

  // The strategy runs first, so a refused event costs no digest, GUID or
  // clock read; it counts its own refusals.
  int32_t priority = 0;
  if (!center_->GetPolicy().ShouldReport(act, &priority)) return false;

  std::string path;
  std::string query;
  std::string guid;
  int64_t time = -1;
  if (!getReportDataHttpGet(act, context_, data, &path, &query, &guid, &time, env_,
                            center_.get())) {
    center_->GetStats().Increment(kErrorLost);
    return false;
  }
  const std::string& host = center_->GetPolicy().GetCollectorHost();
  return manager_->EnqueueReport(std::move(path), std::move(query), host, priority,
                                 std::move(guid), time, keepAlive);
}

}  // namespace reportsdk
