#pragma once

#include <cstdint>
#include <string>

#include "threading/runnable.h"
#include "transport/http_connection.h"

namespace reportsdk {

class CConnectData;
class CFallbackList;
class CReportCenter;
class CReportQueue;

// The worker of one endpoint: takes reports from the queue and sends each
// with up to four attempts (two over the primary connection to the collector
// host, two over the fallback connection), resubmits failed reports as their
// next generation, and drains the queue when told to quit.
// Runs on its own thread; the host's thread only changes the primary
// connection's keep-alive timeout (under that connection's lock). Everything
// shared is reached through its own lock: the queue, the counters, the logs,
// the server policy.
class CReportConnect : public CRunnable {
 public:
  CReportConnect(const std::string& host, uint16_t port, CReportQueue* queue,
                 CFallbackList* fallbackAddresses, CReportCenter* center);
  ~CReportConnect() override;

  void Run() override;

  CHttpConnection& GetPrimaryConnection() { return primaryConnection_; }

 private:
  bool SendReport(const CConnectData& report);
  bool SendViaFallback(const CConnectData& report, int32_t attempt);
  bool SendOnce(CHttpConnection& connection, const CConnectData& report, int32_t attempt,
                bool closeAfter);
  bool Resubmit(const CConnectData& report);
  void DrainPending();

  std::string host_;
  uint16_t port_;
  CReportQueue* queue_;
  CHttpConnection primaryConnection_;
  CHttpConnection fallbackConnection_;
  CFallbackList* fallbackAddresses_;
  CReportCenter* center_;
};

}  // namespace reportsdk
