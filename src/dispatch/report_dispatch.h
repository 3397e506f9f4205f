#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "threading/quit_deadline.h"
#include "threading/report_queue.h"
#include "transport/proxy_route.h"

namespace reportsdk {

class CConnectData;
class CReportCenter;
class CReportConnect;
class CThread;

// One collector endpoint: its report queue and the worker thread that empties
// it. Created under the manager lock by a Report or the restore thread,
// stopped and destroyed by the quitting thread once no other thread reaches
// the manager, which keeps those paths apart; workers touch only the queue, which has its own
// locks, and the quit deadline, which is atomic.
class CReportDispatch {
 public:
  // proxyPlan, when given, is the plan begun for host at start: the first
  // worker takes it.
  CReportDispatch(CReportCenter* center, const std::string& host, uint16_t port,
                  std::unique_ptr<CProxyPlan> proxyPlan = nullptr);
  // Releases the workers without waiting for them: Stop must have run, or the
  // process must be ending with no worker thread left.
  ~CReportDispatch();
  CReportDispatch(const CReportDispatch&) = delete;
  CReportDispatch& operator=(const CReportDispatch&) = delete;

  // Starts one more worker while fewer than workerCount run. A start that
  // fails is logged with the system's code and tried again by the first
  // StartWorker after a wait that doubles like the waits between rounds;
  // the reports stay queued meanwhile.
  void StartWorker();
  // Makes every worker drain and end, the last sends stopping timeoutMs after
  // the tick quitStartTick, waits for them (every wait of a worker ends by the
  // deadline), releases them and empties the queue. Returns every report not
  // delivered: what the workers kept aside and what was left in the queue.
  std::vector<std::shared_ptr<CConnectData>> Stop(uint32_t quitStartTick, uint32_t timeoutMs);
  // Hands a new keep-alive timeout to every worker's primary connection.
  void SetKeepAliveTimeoutMs(uint32_t milliseconds);

  CReportQueue& GetQueue() { return queue_; }
  uint32_t GetWorkerCount() const { return workerCount_; }

 private:
  std::string host_;
  uint16_t port_;
  CQuitDeadline quitDeadline_;
  CReportQueue queue_;
  std::map<std::shared_ptr<CThread>, std::shared_ptr<CReportConnect>> workers_;
  std::unique_ptr<CProxyPlan> proxyPlan_;  // null once a worker took it
  uint32_t startedWorkers_ = 0;
  const uint32_t workerCount_ = 1;
  // Starts that failed in a row, and the tick before which none is tried.
  uint32_t failedStarts_ = 0;
  uint32_t nextStartTick_ = 0;
  CReportCenter* center_;
};

}  // namespace reportsdk
