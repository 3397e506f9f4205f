#include <memory>
#include <string>
#include <utility>

#include "api/report_sdk.h"
#include "build_settings.h"
#include "center/report_center.h"
#include "content/guid_text.h"
#include "content/percent_encode.h"
#include "content/query_builder.h"
#include "content/report_draft.h"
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
  // shortens them), the others by MeasureReport from their encoded length.
  // The request of the first attempt is the one measured.
  const size_t maxRequestBytes = settings::kMaxRequestBytes;
  const size_t added = AddedRequestUriLength(1, kGuidTextLength, &context_);
  if (act.size() > maxRequestBytes || data.size() > maxRequestBytes - act.size() ||
      added > maxRequestBytes) {
    center_->GetStats().Increment(kErrorLost);
    return false;
  }

  // The strategy runs first, so a refused event costs no clock read; it
  // counts its own refusals.
  int32_t priority = 0;
  std::string actText(act);
  if (!center_->GetPolicy().ShouldReport(actText, &priority)) return false;

  // Only what must happen on this thread happens here: the bound, the time
  // and the copy of the act and data. The library's own thread draws the
  // GUID, makes the digest and joins the query before the report is first
  // sent or journaled.
  std::shared_ptr<const CReportContext::SenderValues> sender = context_.GetSenderValues();
  int64_t time = -1;
  if (!MeasureReport(actText, data, *sender, env_, maxRequestBytes - added, &time)) {
    center_->GetStats().Increment(kErrorLost);
    return false;
  }
  const std::string& host = center_->GetPolicy().GetCollectorHost();
  return manager_->EnqueueReport(
      std::make_shared<CReportDraft>(std::move(actText), std::string(data), time, priority,
                                     keepAlive, std::move(sender), env_),
      host);
}

}  // namespace reportsdk
