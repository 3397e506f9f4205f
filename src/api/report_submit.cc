#include <utility>

#include "api/report_sdk.h"
#include "build_settings.h"
#include "center/report_center.h"
#include "content/guid_text.h"
#include "content/percent_encode.h"
#include "content/query_builder.h"
#include "dispatch/dispatch_manager.h"
#include "dispatch/request_uri.h"
#include "policy/server_policy.h"
#include "stats/report_stats.h"

namespace reportsdk {

bool CReportSDK::FitsOneReport(const std::string& appkey, const std::string& ver,
                               const std::string& from) {
  // Every report carries the three texts encoded, besides an act and data of
  // at least one byte each and what each request-URI adds; the rest of its
  // parameters are left out here, so that nothing is refused that could fit.
  const size_t texts =
      PercentEncodedLength(appkey) + PercentEncodedLength(ver) + PercentEncodedLength(from);
  const size_t added = AddedRequestUriLength(1, kGuidTextLength, &context_);
  return texts < settings::kMaxRequestBytes && added + 2 <= settings::kMaxRequestBytes - texts;
}

bool CReportSDK::Submit(std::string_view act, std::string_view data, bool keepAlive) {
  // Shared: reports of several threads are made side by side; each of the
  // objects used below guards itself.
  SharedHold lock(*lock_);
  if (!started_ || act.empty() || data.empty()) return false;
  if (!consent_.IsGiven()) {
    center_->GetStats().Increment(kConsentLost);
    return false;
  }

  // What no collector can take is refused before anything of it is copied:
  // texts longer than the bound before they are even scanned (encoding never
  // shortens them), the others by the builder once it knows their encoded
  // length. The request of the first attempt is the one measured.
  const size_t maxRequestBytes = settings::kMaxRequestBytes;
  const size_t added = AddedRequestUriLength(1, kGuidTextLength, &context_);
  if (act.size() > maxRequestBytes || data.size() > maxRequestBytes - act.size() ||
      added > maxRequestBytes) {
    center_->GetStats().Increment(kErrorLost);
    return false;
  }

  // The strategy runs first, so a refused event costs no digest, GUID or
  // clock read; it counts its own refusals.
  int32_t priority = 0;
  const std::string actText(act);
  if (!center_->GetPolicy().ShouldReport(actText, &priority)) return false;

  std::string path;
  std::string query;
  std::string guid;
  int64_t time = -1;
  if (!getReportDataHttpGet(actText, context_, data, &path, &query, &guid, &time, env_,
                            center_.get(), maxRequestBytes - added)) {
    center_->GetStats().Increment(kErrorLost);
    return false;
  }
  const std::string& host = center_->GetPolicy().GetCollectorHost();
  return manager_->EnqueueReport(std::move(path), std::move(query), host, priority,
                                 std::move(guid), time, keepAlive);
}

}  // namespace reportsdk
