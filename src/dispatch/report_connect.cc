#include "dispatch/report_connect.h"

#include <memory>
#include <utility>

#include "build_settings.h"
#include "center/report_center.h"
#include "content/decimal_text.h"
#include "dispatch/journal_notes.h"
#include "dispatch/request_uri.h"
#include "logging/request_line.h"
#include "platform/raw_thread.h"
#include "policy/retry_delays.h"
#include "policy/server_policy.h"
#include "stats/report_stats.h"
#include "threading/connect_data.h"
#include "threading/notification.h"
#include "threading/report_queue.h"
#include "transport/endpoint_failure.h"
#include "transport/http_exchange.h"
#include "transport/retry_after.h"
#include "transport/transport_result.h"

namespace reportsdk {
namespace {

constexpr uint32_t kIoTimeoutMs = 1000;
// A worker whose queue cannot hand out notifications (memory ran out) tries
// again at this pace instead of spinning.
constexpr uint32_t kRetryAfterFailedWaitMs = 10;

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
bool UsesTls() { return settings::kTlsConnectorFactory != nullptr; }

void UseTlsIfBuilt(const std::string& host, CHttpConnection& primary,
                   CHttpConnection& fallback) {
  if (!UsesTls()) return;
  tls::TlsOptions options;
  options.serverName = host;
  for (const char* const* pin = settings::kTlsPins; *pin != nullptr; ++pin) {
    options.pins.push_back(*pin);
  }
  primary.UseTls(settings::kTlsConnectorFactory(options));
  fallback.UseTls(settings::kTlsConnectorFactory(options));
}

}  // namespace

std::unique_ptr<CProxyPlan> BeginProxyPlan(CReportCenter* center, const std::string& host,
                                           uint16_t port) {
  auto plan = std::make_unique<CProxyPlan>(settings::kProxy, center->GetEnv(), port);
  plan->Begin(host, UsesTls());
  return plan;
}

CReportConnect::CReportConnect(const std::string& host, uint16_t port, CReportQueue* queue,
                               CFallbackList* fallbackAddresses, CReportCenter* center,
                               const CQuitDeadline* quitDeadline,
                               std::unique_ptr<CProxyPlan> proxyPlan)
    : host_(host),
      port_(port),
      queue_(queue),
      primaryConnection_(center->GetEnv(), quitDeadline),
      fallbackConnection_(center->GetEnv(), quitDeadline),
      fallbackAddresses_(fallbackAddresses),
      center_(center),
      quitDeadline_(quitDeadline),
      proxyPlan_(proxyPlan ? std::move(proxyPlan) : BeginProxyPlan(center, host, port)) {
  proxyPlan_->WatchQuitDeadline(quitDeadline);
}

CReportConnect::~CReportConnect() = default;

void CReportConnect::Run() {
  PrimaryCloser closer(primaryConnection_);
  primaryConnection_.Configure(host_, port_, kIoTimeoutMs,
                               center_->GetPolicy().GetKeepAliveTimeoutMs());
  UseTlsIfBuilt(host_, primaryConnection_, fallbackConnection_);
  // WPAD or a PAC script may take long: the first report finds the answer
  // ready, or waits for it within its bound (a plan begun at start has
  // spent part of that bound already).
  // Kept until the next WaitNext, which gives it back to the queue.
  std::shared_ptr<CConnectData> report;
  for (;;) {
    std::shared_ptr<CNotification> notification;
    try {
      notification = queue_->WaitNext(&report);
    } catch (...) {
      // Nothing was taken: the report of a lost notification is still
      // pending for the next one, or for the drain.
      platform::SleepMs(kRetryAfterFailedWaitMs);
      continue;
    }
    if (IsNotificationOf<CQuickQuitNotification>(notification.get())) {
      DrainPending();
      return;
    }
    if (report && IsNotificationOf<CConnectNotification>(notification.get())) HandleReport(report);
  }
}

std::vector<std::shared_ptr<CConnectData>> CReportConnect::TakeUndelivered() {
  return std::move(undelivered_);
}

// Whatever goes wrong while one report is handled (memory running out while
// a request or its next generation is made) ends with that report counted
// as lost, never with the worker.
void CReportConnect::HandleReport(const std::shared_ptr<CConnectData>& report) {
  CReportStats& stats = center_->GetStats();
  try {
    if (pauseSet_) {
      pauseSet_ = false;
      stats.Increment(kPausedReport);
    }
    // The report in hand when the quit's deadline passes is kept for the quit.
    // Its request is built here before the first send, unless the journal's
    // thread built it first.
    const Outcome outcome = !center_->IsConsentGiven() ? Outcome::kWithdrawn
                            : OutOfTime()             ? Outcome::kStopped
                            : !report->Build()        ? Outcome::kUnbuilt
                                                      : SendReport(*report);
    switch (outcome) {
      case Outcome::kDelivered:
        failedRounds_ = 0;
        JournalEnded(center_, report->guid());
        break;
      case Outcome::kWithdrawn:
        stats.Increment(kConsentLost);
        JournalEnded(center_, report->guid());
        break;
      case Outcome::kStopped:
        undelivered_.push_back(report);
        break;
      case Outcome::kUnbuilt:
        Lose(*report);
        break;
      case Outcome::kFailed:
        // Consent withdrawn during the last attempt: no next round.
        if (!center_->IsConsentGiven()) {
          stats.Increment(kConsentLost);
          JournalEnded(center_, report->guid());
          break;
        }
        PauseAfterFailure();
        if (!Resubmit(*report)) {
          stats.Increment(kNormalLost);
          JournalEnded(center_, report->guid());
        }
        break;
    }
  } catch (...) {
    Lose(*report);
  }
}

void CReportConnect::Lose(const CConnectData& report) {
  center_->GetStats().Increment(kErrorLost);
  JournalEnded(center_, report.guid());
}

// Attempts stop once the quit's deadline has passed, or once the collector
// asked with Retry-After to be left alone; a generation that made all four
// is failed, whenever that was.
CReportConnect::Outcome CReportConnect::SendReport(const CConnectData& report) {
  roundRefused_ = false;
  retryAfterMs_ = 0;
  Outcome outcome = Outcome::kFailed;
  for (int32_t attempt = 1; attempt <= 4 && retryAfterMs_ == 0; ++attempt) {
    if (attempt > 1 && OutOfTime()) {
      outcome = Outcome::kStopped;
      break;
    }
    // A failed exchange is not tried again once consent is withdrawn.
    if (attempt > 1 && !center_->IsConsentGiven()) {
      outcome = Outcome::kWithdrawn;
      break;
    }
    outcome = attempt <= 2 ? SendOnce(primaryConnection_, report, attempt, false)
                           : SendViaFallback(report, attempt);
    if (outcome != Outcome::kFailed) break;
  }
  center_->GetStats().Increment(outcome == Outcome::kDelivered ? kSucceedReport : kFailReport);
  return outcome;
}

void CReportConnect::PauseAfterFailure() {
  if (roundRefused_ && retryAfterMs_ == 0) return;
  ++failedRounds_;
  uint32_t pauseMs = retryAfterMs_;
  if (pauseMs == 0) {
    pauseMs = RoundWaitMs(center_->GetPolicy().GetRetryDelays(), failedRounds_,
                          center_->GetEnv()->RandomUInt32());
  }
  if (pauseMs == 0) return;
  queue_->Pause(pauseMs);
  pauseSet_ = true;
  center_->WriteErrorLog("pause:" + FormatUInt32(pauseMs) + "\t" + host_ + "\tround:" +
                         FormatUInt32(failedRounds_));
}

CReportConnect::Outcome CReportConnect::SendViaFallback(const CConnectData& report,
                                                        int32_t attempt) {
  std::string address;
  fallbackAddresses_->PickFallbackAddress(&address);
  if (address.empty()) address = host_;
  fallbackConnection_.Configure(address, port_, kIoTimeoutMs,
                                center_->GetPolicy().GetKeepAliveTimeoutMs());
  return SendOnce(fallbackConnection_, report, attempt, true);
}

CReportConnect::Outcome CReportConnect::SendOnce(CHttpConnection& connection,
                                                 const CConnectData& report, int32_t attempt,
                                                 bool closeAfter) {
  CReportStats& stats = center_->GetStats();
  stats.Increment(attempt == 1 && report.generation == 1 ? kFirstConnect : kResumeConnect);

  // An attempt counted as begun is counted as ended, whatever is thrown.
  size_t logLength = 0;
  std::string target;
  uint32_t status = 0;
  bool serverKeepAlive = false;
  std::string retryAfter;
  int code = 0;
  bool ok = false;
  try {
    connection.UseProxy(proxyPlan_->RouteFor(connection.GetHost(), UsesTls()));
    for (const std::string& note : proxyPlan_->TakeNotes()) center_->WriteErrorLog(note);
    target = BuildRequestUri(report, attempt, center_->GetContext(), &logLength);
    code = Transact(connection, report.keepAlive, report.method == 1, target, report.query(), &status,
                    &serverKeepAlive, &retryAfter);
    ok = code == 0;
    if (!ok && code != kTransportQuitDeadline) {
      if (!IsEndpointFailure(code, status)) roundRefused_ = true;
      uint32_t seconds = 0;
      if (code == kTransportHttpStatus &&
          ParseRetryAfter(retryAfter, center_->GetEnv()->CalendarTime(), &seconds)) {
        retryAfterMs_ = seconds * 1000;
      }
    }
    if (!ok) {
      std::string line = "http:" + FormatInt32(code) + "\t" + FormatUInt32(status) + "\t" +
                         FormatRequestLine(connection.GetHost(), target, report.method, port_,
                                           report.generation, logLength);
      // A proxy that wants credentials is told with the scheme it asked for.
      if (code == kTransportProxyAuth) line += "\t" + connection.ProxyAuthScheme();
      center_->WriteErrorLog(line);
      connection.Close();
      proxyPlan_->Forget(connection.GetHost());
    }
  } catch (...) {
    try {
      center_->WriteErrorLog("http:" + FormatInt32(code) + "\t" +
                             FormatRequestLine(connection.GetHost(), target, report.method, port_,
                                               report.generation, logLength));
    } catch (...) {
      // Out of memory while logging: the attempt still counts as failed.
    }
    // Says nothing of the collector, so it pauses nothing.
    roundRefused_ = true;
    connection.Close();
    stats.Increment(kFailConnect);
    return Outcome::kFailed;
  }
  if (closeAfter) connection.Close();
  stats.Increment(ok ? kSucceedConnect : kFailConnect);
  if (ok) return Outcome::kDelivered;
  return code == kTransportQuitDeadline ? Outcome::kStopped : Outcome::kFailed;
}

// False when the report is given up (its last generation, or too old). A
// next generation that finds the queue full is dropped and counted there.
bool CReportConnect::Resubmit(const CConnectData& report) {
  if (report.generation >= kLastGeneration) return false;
  platform::Env* env = center_->GetEnv();
  double age = env->DiffCalendarTime(env->CalendarTime(), report.time);
  if (age > kMaxReportAgeSeconds) return false;
  const uint32_t waitMs =
      RoundWaitMs(center_->GetPolicy().GetRetryDelays(), static_cast<uint32_t>(report.generation),
                  env->RandomUInt32());
  CReportStats& stats = center_->GetStats();
  std::shared_ptr<CConnectData> next =
      queue_->MakeRecord(report.path(), report.priority, report.method, report.query(), report.guid(),
                         report.generation + 1, report.time, report.keepAlive, waitMs);
  if (queue_->Post(next)) {
    stats.Increment(kResumeReport);
    JournalAccepted(center_, next);
  } else {
    stats.Increment(kOverflowLost);
    JournalEnded(center_, report.guid());
  }
  return true;
}

// First generations whose wait is over get one last send of at most two
// attempts while the deadline allows and the endpoint is not paused;
// everything else waits for the quit to decide. A report still waiting stays
// in the queue for the dispatcher.
void CReportConnect::DrainPending() {
  while (std::shared_ptr<CConnectData> report = queue_->TakeNext()) {
    try {
      // What is still queued then is the dispatcher's to take, once this
      // thread has ended.
      if (OutOfTime()) {
        undelivered_.push_back(report);
        return;
      }
      // Without consent the quit decides too: it deletes them.
      if (report->generation > 1 || queue_->IsPaused() || !center_->IsConsentGiven()) {
        undelivered_.push_back(report);
        continue;
      }
      if (report->Build()) {
        LastSend(report);
      } else {
        Lose(*report);
      }
    } catch (...) {
      Lose(*report);
    }
  }
}

void CReportConnect::LastSend(const std::shared_ptr<CConnectData>& report) {
  roundRefused_ = false;
  retryAfterMs_ = 0;
  Outcome outcome = SendOnce(primaryConnection_, *report, 1, false);
  if (outcome == Outcome::kFailed && retryAfterMs_ == 0 && !OutOfTime() &&
      center_->IsConsentGiven()) {
    outcome = SendViaFallback(*report, 2);
  }
  const bool delivered = outcome == Outcome::kDelivered;
  center_->GetStats().Increment(delivered ? kSucceedReport : kFailReport);
  if (delivered) {
    JournalEnded(center_, report->guid());
    return;
  }
  // An endpoint that failed as a whole would fail the next last sends too.
  if (outcome == Outcome::kFailed) PauseAfterFailure();
  undelivered_.push_back(report);
}

}  // namespace reportsdk
