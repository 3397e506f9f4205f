#include "dispatch/request_uri.h"

#include "content/decimal_text.h"
#include "content/report_context.h"
#include "threading/connect_data.h"

namespace reportsdk {

std::string BuildRequestUri(const CConnectData& report, int32_t attempt,
                            const CReportContext* context, size_t* logLength) {
  std::string uri;
  if (report.path.empty() || report.path[0] != '/') uri = "/";
  uri += report.path;
  if (uri.find('?') == std::string::npos) uri += '?';
  if (uri.back() != '?') uri += '&';
  uri += "EC=";
  uri += FormatInt32(attempt);
  *logLength = uri.size();

  if (!report.guid.empty()) {
    if (!report.query.empty()) uri += "&enc=custom";
    uri += "&guid=";
    uri += report.guid;
    if (context != nullptr) {
      uri += "&sdkver=";
      uri += context->sdkver();
    }
    *logLength = uri.size();
    if (report.method != 1 && !report.query.empty()) {
      if (report.query[0] != '&') uri += "&postdata=";
      uri += report.query;
    }
  }
  return uri;
}

}  // namespace reportsdk
