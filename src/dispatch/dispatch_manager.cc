#include "dispatch/dispatch_manager.h"

#include <algorithm>
#include <utility>

#include "build_settings.h"
#include "center/report_center.h"
#include "content/decimal_text.h"
#include "content/guid_text.h"
#include "dispatch/journal_notes.h"
#include "dispatch/report_connect.h"
#include "dispatch/report_dispatch.h"
#include "stats/report_stats.h"
#include "threading/connect_data.h"

namespace reportsdk {

CDispatchManager::CDispatchManager(CReportCenter* center) : center_(center) {}

CDispatchManager::~CDispatchManager() = default;

void CDispatchManager::Start() {
  running_ = true;
  center_->WriteReportLog("startReportSDK");
  // Without memory for it the collector's worker begins the lookup itself.
  std::unique_ptr<CProxyPlan> plan;
  std::string host;
  try {
    host = center_->GetPolicy().GetCollectorHost();
    plan = BeginProxyPlan(center_, host, settings::kCollectorPort);
  } catch (...) {
    return;
  }
  platform::ScopedLock lock(managerLock_);
  startProxyPlan_ = std::move(plan);
  startProxyHost_.swap(host);
}

std::string CDispatchManager::EndpointKey(const std::string& host, uint16_t port) {
  return port == 80 ? host : host + FormatUInt16(port);
}

CReportDispatch* CDispatchManager::GetOrCreateDispatch(const std::string& host, uint16_t port) {
  platform::ScopedLock lock(managerLock_);
  const std::string key = EndpointKey(host, port);
  auto found = dispatchers_.find(key);
  if (found != dispatchers_.end()) {
    // A worker whose start failed is tried again once its wait is over.
    found->second->StartWorker();
    return found->second.get();
  }
  std::unique_ptr<CProxyPlan> plan;
  if (startProxyPlan_ && host == startProxyHost_ && port == settings::kCollectorPort) {
    plan = std::move(startProxyPlan_);
  }
  auto dispatch = std::make_shared<CReportDispatch>(center_, host, port, std::move(plan));
  // Stored before its worker starts: nothing that can still fail may free the
  // dispatcher under a running worker thread.
  dispatchers_.emplace(key, dispatch);
  for (uint32_t i = 0; i < dispatch->GetWorkerCount(); ++i) dispatch->StartWorker();
  return dispatch.get();
}

bool CDispatchManager::EnqueueReport(std::string path, std::string query, const std::string& host,
                                     int32_t priority, std::string guid, int64_t time,
                                     bool keepAlive) {
  if (!running_) return false;
  if (guid.empty()) guid = MakeGuidText(center_->GetEnv());
  const int64_t reportTime = time == -1 ? center_->GetEnv()->CalendarTime() : time;
  return EnqueueReport(std::make_shared<CConnectData>(std::move(path), priority, 0,
                                                      std::move(query), std::move(guid), 1,
                                                      reportTime, keepAlive),
                       host);
}

bool CDispatchManager::EnqueueReport(std::shared_ptr<CConnectData> report,
                                     const std::string& host) {
  if (!running_) return false;
  CReportQueue& queue = GetOrCreateDispatch(host, settings::kCollectorPort)->GetQueue();
  // The journal shares the queue's record: noting it costs the host's thread
  // a pointer under the journal's lock, no copy. Noted before the record
  // enters the queue, where a worker may take and end it at once; a report
  // the queue refuses (or a post that throws) is taken back, by the record,
  // whose texts may not be built yet.
  CJournalSink* journal = center_->GetJournal();
  std::shared_ptr<const CConnectData> journaled;
  if (journal != nullptr) {
    journaled = report;
    journal->Accepted(journaled);
  }
  bool queued = false;
  try {
    queued = queue.Post(std::move(report));
  } catch (...) {
    if (journaled) journal->Refused(*journaled);
    throw;
  }
  // Counted once the report is in the queue, so that a post that failed or
  // threw shows in no counter of queued reports.
  center_->GetStats().Increment(queued ? kFirstReport : kOverflowLost);
  if (!queued && journaled) journal->Refused(*journaled);
  return queued;
}

bool CDispatchManager::RestoreReport(const CConnectData& report, const std::string& host) {
  if (!running_) return false;
  platform::Env* env = center_->GetEnv();
  CReportStats& stats = center_->GetStats();
  // Every report taken back counts, so that each one that is not queued shows
  // once more as lost, like a report of this start.
  stats.Increment(kRestored);
  // The same age limit as a resubmission: the collector no longer wants it.
  if (env->DiffCalendarTime(env->CalendarTime(), report.time) > kMaxReportAgeSeconds) {
    stats.Increment(kNormalLost);
    return false;
  }
  // What the wait had left when it was kept, as the system clock tells; a
  // clock set back makes it no longer than the whole wait.
  uint32_t waitMs = 0;
  if (report.waitMs != 0) {
    const int64_t left = report.waitEndMs - env->SystemTimeMs();
    waitMs = left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left, report.waitMs));
  }
  CReportDispatch* dispatch = GetOrCreateDispatch(host, settings::kCollectorPort);
  CReportQueue& queue = dispatch->GetQueue();
  std::shared_ptr<CConnectData> record =
      queue.MakeRecord(report.path(), report.priority, report.method, report.query(), report.guid(),
                       report.generation, report.time, report.keepAlive, waitMs);
  // In this start's journal from now on, since the file it came from is
  // gone; noted before a worker can take it, as a new report is.
  JournalAccepted(center_, record);
  bool queued = false;
  try {
    queued = queue.Post(record);
  } catch (...) {
    JournalRefused(center_, *record);
    throw;
  }
  if (queued) return true;
  JournalRefused(center_, *record);
  stats.Increment(kOverflowLost);
  return false;
}

std::vector<std::shared_ptr<CConnectData>> CDispatchManager::Stop(uint32_t quitStartTick,
                                                                  uint32_t timeoutMs) {
  std::vector<std::shared_ptr<CConnectData>> undelivered;
  for (auto& entry : dispatchers_) {
    for (auto& report : entry.second->Stop(quitStartTick, timeoutMs)) {
      undelivered.push_back(std::move(report));
    }
  }
  dispatchers_.clear();
  startProxyPlan_.reset();
  return undelivered;
}

void CDispatchManager::SetKeepAliveTimeoutMs(uint32_t milliseconds) {
  // Under the manager lock, as host threads and the restore thread add
  // dispatchers and workers meanwhile; each connection lock is taken inside
  // it, briefly.
  platform::ScopedLock lock(managerLock_);
  for (auto& entry : dispatchers_) entry.second->SetKeepAliveTimeoutMs(milliseconds);
}

uint32_t CDispatchManager::DropQueued() {
  std::vector<std::shared_ptr<CReportDispatch>> dispatchers;
  {
    platform::ScopedLock lock(managerLock_);
    for (auto& entry : dispatchers_) dispatchers.push_back(entry.second);
  }
  uint32_t dropped = 0;
  for (auto& dispatch : dispatchers) {
    dropped += static_cast<uint32_t>(dispatch->GetQueue().TakeAll().size());
  }
  return dropped;
}

uint32_t CDispatchManager::GetPendingCount() {
  platform::ScopedLock lock(managerLock_);
  uint32_t count = 0;
  for (auto& entry : dispatchers_) count += entry.second->GetQueue().GetCount();
  return count;
}

bool CDispatchManager::TryGetPendingCount(uint32_t* count) {
  platform::ScopedTryLock hold(managerLock_);
  if (!hold.held()) return false;
  uint32_t total = 0;
  for (auto& entry : dispatchers_) {
    uint32_t queued = 0;
    if (!entry.second->GetQueue().TryGetCount(&queued)) return false;
    total += queued;
  }
  *count = total;
  return true;
}

}  // namespace reportsdk
