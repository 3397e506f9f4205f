#include "dispatch/report_connect.h"

#include <memory>

#include "build_settings.h"
#include "center/report_center.h"
#include "stats/report_stats.h"
#include "content/decimal_text.h"
#include "dispatch/request_uri.h"
#include "logging/request_line.h"
#include "policy/server_policy.h"
#include "threading/connect_data.h"
#include "threading/notification.h"
#include "threading/report_queue.h"
#include "transport/http_exchange.h"

namespace reportsdk {
namespace {

constexpr uint32_t kIoTimeoutMs = 1000;
constexpr int32_t kLastGeneration = 5;
constexpr double kMaxReportAgeSeconds = 604800.0;

// Closes the primary connection however Run ends, so that an exception that
// leaves the loop does not leak the socket.
class PrimaryCloser {
 public:
  explicit PrimaryCloser(CHttpConnection& connection) : connection_(connection) {}
  ~PrimaryCloser() { connection_.Close(); }
  PrimaryCloser(const PrimaryCloser&) = delete;
  PrimaryCloser& operator=(const PrimaryCloser&) = delete;

 private:
  CHttpConnection& connection_;
};

// In a TLS build both connections speak TLS to the collector host name: the
// fallback addresses reach the same collector, so its certificate must carry
// that name there too.
void UseTlsIfBuilt(const std::string& host, CHttpConnection& primary,
                   CHttpConnection& fallback) {
  if (settings::kTlsConnectorFactory == nullptr) return;
  tls::TlsOptions options;
  options.serverName = host;
  for (const char* const* pin = settings::kTlsPins; *pin != nullptr; ++pin) {
    options.pins.push_back(*pin);
  }
  primary.UseTls(settings::kTlsConnectorFactory(options));
  fallback.UseTls(settings::kTlsConnectorFactory(options));
}

}  // namespace

CReportConnect::CReportConnect(const std::string& host, uint16_t port, CReportQueue* queue,
                               CFallbackList* fallbackAddresses, CReportCenter* center)
    : host_(host),
      port_(port),
      queue_(queue),
      primaryConnection_(false, center->GetEnv()),
      fallbackConnection_(true, center->GetEnv()),
      fallbackAddresses_(fallbackAddresses),
      center_(center) {}

CReportConnect::~CReportConnect() = default;

void CReportConnect::Run() {
  CReportStats& stats = center_->GetStats();
  PrimaryCloser closer(primaryConnection_);
  primaryConnection_.Configure(host_, port_, kIoTimeoutMs,
                               center_->GetPolicy().GetKeepAliveTimeoutMs());
  UseTlsIfBuilt(host_, primaryConnection_, fallbackConnection_);
  for (;;) {
    std::shared_ptr<CConnectData> report;
    std::shared_ptr<CNotification> notification = queue_->WaitNext(&report);
    if (dynamic_cast<CQuickQuitNotification*>(notification.get()) != nullptr) {
      DrainPending();
      return;
    }
    if (report && dynamic_cast<CConnectNotification*>(notification.get()) != nullptr) {
      if (!SendReport(*report) && !Resubmit(*report)) stats.Increment(kNormalLost);
    }
  }
}

bool CReportConnect::SendReport(const CConnectData& report) {
  bool ok = SendOnce(primaryConnection_, report, 1, false) ||
            SendOnce(primaryConnection_, report, 2, false) ||
            SendViaFallback(report, 3) || SendViaFallback(report, 4);
  center_->GetStats().Increment(ok ? kSucceedReport : kFailReport);
  return ok;
}

bool CReportConnect::SendViaFallback(const CConnectData& report, int32_t attempt) {
  std::string address;
  fallbackAddresses_->PickFallbackAddress(&address);
  if (address.empty()) address = host_;
  fallbackConnection_.Configure(address, port_, kIoTimeoutMs,
                                center_->GetPolicy().GetKeepAliveTimeoutMs());
  return SendOnce(fallbackConnection_, report, attempt, true);
}

bool CReportConnect::SendOnce(CHttpConnection& connection, const CConnectData& report,
                              int32_t attempt, bool closeAfter) {
  CReportStats& stats = center_->GetStats();
  stats.Increment(attempt == 1 && report.generation == 1 ? kFirstConnect : kResumeConnect);

  size_t logLength = 0;
  const std::string target = BuildRequestUri(report, attempt, center_->GetContext(), &logLength);
  uint32_t status = 0;
  bool serverKeepAlive = false;
  int code = 0;
  bool ok = false;
  try {
    code = Transact(connection, report.keepAlive, report.method == 1, target, report.query, &status,
                    &serverKeepAlive);
    ok = code == 0;
    if (!ok) {
      center_->WriteErrorLog("http:" + FormatInt32(code) + "\t" + FormatUInt32(status) + "\t" +
                             FormatRequestLine(connection.GetHost(), target, report.method, port_,
                                               report.generation, logLength));
      connection.Close();
    }
  } catch (...) {
    try {
      center_->WriteErrorLog("http:" + FormatInt32(code) + "\t" +
                             FormatRequestLine(connection.GetHost(), target, report.method, port_,
                                               report.generation, logLength));
    } catch (...) {
      // Out of memory while logging: the attempt still counts as failed.
    }
    connection.Close();
    stats.Increment(kFailConnect);
    return false;
  }
  if (closeAfter) connection.Close();
  stats.Increment(ok ? kSucceedConnect : kFailConnect);
  return ok;
}

bool CReportConnect::Resubmit(const CConnectData& report) {
  if (report.generation >= kLastGeneration) return false;
  platform::Env* env = center_->GetEnv();
  double age = env->DiffCalendarTime(env->CalendarTime(), report.time);
  if (age > kMaxReportAgeSeconds) return false;
  center_->GetStats().Increment(kResumeReport);
  queue_->Post(report.path, report.priority, report.method, report.query, report.guid,
               report.generation + 1, report.time, report.keepAlive);
  return true;
}

void CReportConnect::DrainPending() {
  while (std::shared_ptr<CConnectData> report = queue_->TakeNext()) {
    // Reports waiting for a later generation are given up at quit.
    if (report->generation > 1) continue;
    bool ok = SendOnce(primaryConnection_, *report, 1, false) || SendViaFallback(*report, 2);
    center_->GetStats().Increment(ok ? kSucceedReport : kFailReport);
  }
}

}  // namespace reportsdk
