/*
 * Builds the request-URI of one send attempt and predicts how much longer it makes a report. Both
 * functions share the name constants, so a part added to the one must be counted in the other.
 */
#include "dispatch/request_uri.h"

#include <string_view>

#include "content/decimal_text.h"
#include "content/report_context.h"
#include "threading/connect_data.h"

namespace reportsdk {
namespace {

constexpr std::string_view kAttemptName = "EC=";
constexpr std::string_view kEncoding = "&enc=custom";
constexpr std::string_view kGuidName = "&guid=";
constexpr std::string_view kVersionName = "&sdkver=";

}  // namespace

std::string BuildRequestUri(const CConnectData& report, int32_t attempt,
                            const CReportContext* context, size_t* logLength) {
  std::string uri;
  if (report.path().empty() || report.path()[0] != '/') uri = "/";
  uri += report.path();
  if (uri.find('?') == std::string::npos) uri += '?';
  // A path "/r" gives "/r?EC=1", and "/r?a=1" gives "/r?a=1&EC=1".
  if (uri.back() != '?') uri += '&';
  uri += kAttemptName;
  uri += FormatInt32(attempt);
  *logLength = uri.size();

  // Without a GUID the URI ends at the attempt number, and even a GET leaves out its query.
  if (!report.guid().empty()) {
    if (!report.query().empty()) uri += kEncoding;
    uri += kGuidName;
    uri += report.guid();
    if (context != nullptr) {
      uri += kVersionName;
      uri += context->sdkver();
    }
    *logLength = uri.size();
    if (report.method != 1 && !report.query().empty()) {
      if (report.query()[0] != '&') uri += "&postdata=";
      uri += report.query();
    }
  }
  return uri;
}

// For attempt 1, a GUID of 36 characters and no context this is 5 + 11 + 6 + 36 = 58.
size_t AddedRequestUriLength(int32_t attempt, size_t guidLength, const CReportContext* context) {
  // The "&" before the attempt number, which such a path does not end in.
  size_t added = 1 + kAttemptName.size() + FormatInt32(attempt).size();
  added += kEncoding.size() + kGuidName.size() + guidLength;
  if (context != nullptr) added += kVersionName.size() + context->sdkver().size();
  return added;
}

}  // namespace reportsdk
