#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "threading/report_queue.h"

namespace reportsdk {

class CReportCenter;
class CReportConnect;
class CThread;

// One collector endpoint: its report queue and the worker thread that empties
// it. Created, stopped and destroyed on host threads under the SDK lock, which
// keeps those paths apart; workers touch only the queue, which has its own
// locks.
class CReportDispatch {
 public:
  CReportDispatch(CReportCenter* center, const std::string& host, uint16_t port);
  // Releases the workers without waiting for them: Stop must have run, or the
  // process must be ending with no worker thread left.
  ~CReportDispatch();
  CReportDispatch(const CReportDispatch&) = delete;
  CReportDispatch& operator=(const CReportDispatch&) = delete;

  // Starts one more worker while fewer than workerCount run.
  void StartWorker();
  // Makes every worker drain and end, waits for them without a time limit,
  // releases them and empties the queue.
  void Stop();
  // Hands a new keep-alive timeout to every worker's primary connection.
  void SetKeepAliveTimeoutMs(uint32_t milliseconds);

  CReportQueue& GetQueue() { return queue_; }
  uint32_t GetWorkerCount() const { return workerCount_; }

 private:
  std::string host_;
  uint16_t port_;
  CReportQueue queue_;
  std::map<std::shared_ptr<CThread>, std::shared_ptr<CReportConnect>> workers_;
  uint32_t startedWorkers_ = 0;
  const uint32_t workerCount_ = 1;
  CReportCenter* center_;
};

}  // namespace reportsdk
