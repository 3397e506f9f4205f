#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "threading/quit_deadline.h"
#include "threading/runnable.h"
#include "transport/http_connection.h"
#include "transport/proxy_route.h"

namespace reportsdk {

class CConnectData;
class CFallbackList;
class CReportCenter;
class CReportQueue;

// The worker of one endpoint: takes reports from the queue and sends each
// with up to four attempts (two over the primary connection to the collector
// host, two over the fallback connection), resubmits failed reports as their
// next generation after a wait that doubles each round, pauses the endpoint
// while the collector cannot be reached or is failing as a whole (or asks
// for it with Retry-After), and drains the queue when told to quit.
// Runs on its own thread; the host's thread only changes the primary
// connection's keep-alive timeout (under that connection's lock). Everything
// shared is reached through its own lock (the queue, the logs, the server
// policy) or is atomic (the counters). The report in hand stays with the
// worker until its next WaitNext gives it back to the queue. The quit
// deadline is armed by the quitting thread before the quick-quit
// notification; the reports the worker could not deliver by then are kept
// aside and read by the dispatcher once the thread has ended. The user's
// consent is read before every attempt: once it is withdrawn the report in
// hand is dropped and no attempt follows.
// The way out to host on port as the proxy setting says, with the lookup of
// the system's proxy for host begun where that runs in the background
// (WPAD and PAC scripts on Windows), so that a worker made later finds its
// answer ready. Never waits; throws only when memory runs out.
std::unique_ptr<CProxyPlan> BeginProxyPlan(CReportCenter* center, const std::string& host,
                                           uint16_t port);

class CReportConnect : public CRunnable {
 public:
  // quitDeadline, when given, outlives the worker. proxyPlan, when given, is
  // the plan begun for host at start (BeginProxyPlan); else the worker makes
  // its own.
  CReportConnect(const std::string& host, uint16_t port, CReportQueue* queue,
                 CFallbackList* fallbackAddresses, CReportCenter* center,
                 const CQuitDeadline* quitDeadline = nullptr,
                 std::unique_ptr<CProxyPlan> proxyPlan = nullptr);
  ~CReportConnect() override;

  void Run() override;

  CHttpConnection& GetPrimaryConnection() { return primaryConnection_; }
  // The reports that the quit kept from delivery and took from the queue: the
  // report in hand when the deadline passed, first generations whose last
  // send failed, and later generations. What the deadline left in the queue
  // stays there. Only once Run has returned.
  std::vector<std::shared_ptr<CConnectData>> TakeUndelivered();

 private:
  enum class Outcome {
    kDelivered,
    kFailed,     // every attempt failed
    kStopped,    // the quit's deadline ended the attempts early
    kWithdrawn,  // consent was withdrawn: no further attempt or round
    kUnbuilt,    // its request could not be built (memory ran out)
  };

  void HandleReport(const std::shared_ptr<CConnectData>& report);
  Outcome SendReport(const CConnectData& report);
  Outcome SendViaFallback(const CConnectData& report, int32_t attempt);
  // kStopped when the deadline ended this attempt.
  Outcome SendOnce(CHttpConnection& connection, const CConnectData& report, int32_t attempt,
                   bool closeAfter);
  // Resubmits after the wait that follows the report's failed round.
  bool Resubmit(const CConnectData& report);
  // After a round (or a last send) that failed: pauses the endpoint when the
  // collector as a whole failed or asked for it; otherwise nothing.
  void PauseAfterFailure();
  void DrainPending();
  // A report that cannot go on (memory ran out while it was built or
  // handled): counted as errorlost and ended in the journal.
  void Lose(const CConnectData& report);
  void LastSend(const std::shared_ptr<CConnectData>& report);
  bool OutOfTime() const { return quitDeadline_ != nullptr && quitDeadline_->HasPassed(); }

  std::string host_;
  uint16_t port_;
  CReportQueue* queue_;
  CHttpConnection primaryConnection_;
  CHttpConnection fallbackConnection_;
  CFallbackList* fallbackAddresses_;
  CReportCenter* center_;
  const CQuitDeadline* const quitDeadline_;
  // The way out, from the proxy setting and the system's settings: as they
  // were when the plan was made, or (Windows) as looked up per host. Never
  // null.
  std::unique_ptr<CProxyPlan> proxyPlan_;
  std::vector<std::shared_ptr<CConnectData>> undelivered_;
  // Of the round in hand: whether an attempt failed for this report alone
  // (any answer but the endpoint's failure), and the wait its Retry-After
  // asked for (0: none).
  bool roundRefused_ = false;
  uint32_t retryAfterMs_ = 0;
  // The endpoint's failed rounds in a row; a delivery resets it.
  uint32_t failedRounds_ = 0;
  // A pause was set: the next round to begin counts as pausedreport.
  bool pauseSet_ = false;
};

}  // namespace reportsdk
