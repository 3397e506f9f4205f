#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "transport/proxy_route.h"

namespace reportsdk {

class CConnectData;
class CReportCenter;
class CReportDispatch;

// The entry point through which reports reach the queues: one dispatcher per
// collector endpoint, created with its worker by the first report for it.
// Used on host threads under the SDK lock (shared by several Reports at
// once, exclusively or by the quitting thread alone for Start and Stop) and
// on the restore thread; managerLock guards the dispatcher map and, through
// StartWorker, each dispatcher's workers, except in Stop, when no other thread
// uses the manager.
class CDispatchManager {
 public:
  explicit CDispatchManager(CReportCenter* center);
  ~CDispatchManager();
  CDispatchManager(const CDispatchManager&) = delete;
  CDispatchManager& operator=(const CDispatchManager&) = delete;

  // Sets running, writes "startReportSDK" to the report log and begins the
  // lookup of the collector host's proxy (in the background where it may
  // take long), which that endpoint's worker takes over.
  void Start();
  // Queues a first submission for host on the collector port and counts it;
  // nothing while not running. False when the report was not queued: not
  // running, or its queue is full (counted as overflowlost). The record may
  // still have its texts to build: nothing here reads them.
  bool EnqueueReport(std::shared_ptr<CConnectData> report, const std::string& host);
  // The same for a record of these texts. An empty guid or a time of -1 is
  // replaced by a new one.
  bool EnqueueReport(std::string path, std::string query, const std::string& host,
                     int32_t priority, std::string guid, int64_t time, bool keepAlive);
  // Queues a report that an earlier quit kept on disk, for host on the
  // collector port, with all its own fields and what its wait had left; while
  // running it counts as restored. False when it was not queued: not running, more than a week
  // old (then counted as normallost too), or its queue is full (overflowlost).
  bool RestoreReport(const CConnectData& report, const std::string& host);
  // Never null; valid until Stop. Tries again to start a worker whose start
  // failed, once its wait is over.
  CReportDispatch* GetOrCreateDispatch(const std::string& host, uint16_t port);
  // Stops every dispatcher, one after another, their last sends ending
  // timeoutMs after the tick quitStartTick, and releases them all. Returns the
  // reports that were not delivered.
  std::vector<std::shared_ptr<CConnectData>> Stop(uint32_t quitStartTick, uint32_t timeoutMs);
  // Any thread: under managerLock_, then each connection's lock.
  void SetKeepAliveTimeoutMs(uint32_t milliseconds);
  // Deletes every report waiting in the queues and returns how many. Any
  // thread, without the SDK lock: the dispatchers are looked up under
  // managerLock and their queues emptied after it is released. A worker's
  // report in hand is its own to drop.
  uint32_t DropQueued();
  // Reports waiting in all queues; any thread (the restore thread asks while
  // host threads may add a dispatcher), under managerLock_ and then each
  // queue's lock.
  uint32_t GetPendingCount();
  // The same count without waiting for any lock, for the teardown at process
  // end: false when a lock it needs is held.
  bool TryGetPendingCount(uint32_t* count);

  bool IsRunning() const { return running_; }
  void SetRunning(bool running) { running_ = running; }
  size_t GetDispatchCount() const { return dispatchers_.size(); }

  // The map key of an endpoint: the host alone on port 80, else the host
  // followed directly by the port digits.
  static std::string EndpointKey(const std::string& host, uint16_t port);

 private:
  bool running_ = false;
  // Begun by Start for the collector endpoint, until its dispatcher takes it
  // (under managerLock_).
  std::unique_ptr<CProxyPlan> startProxyPlan_;
  std::string startProxyHost_;
  std::map<std::string, std::shared_ptr<CReportDispatch>> dispatchers_;
  CReportCenter* center_;
  platform::CriticalSection managerLock_;
};

}  // namespace reportsdk
