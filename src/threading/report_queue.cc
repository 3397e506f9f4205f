#include "threading/report_queue.h"

#include <utility>

namespace reportsdk {

bool CReportQueue::Post(std::string path, int32_t priority, int32_t method, std::string query,
                        std::string guid, int32_t generation, int64_t time, bool keepAlive) {
  // Built before the lock so that it is held only for the handover and the
  // insertion.
  auto notification = std::make_shared<CConnectNotification>();
  auto data = std::make_shared<CConnectData>(std::move(path), priority, method, std::move(query),
                                             std::move(guid), generation, time, keepAlive);
  // One hold for both steps: a worker woken by the notification blocks on the
  // lock until its report, or an earlier one, is pending.
  platform::ScopedLock hold(lock_);
  if (pending_.size() >= capacity_) return false;
  // Should the insertion throw, the notification finds no report and is
  // ignored by the worker that receives it.
  notifications_.Enqueue(std::move(notification));
  // A multimap inserts after the equal keys, which keeps posting order.
  pending_.emplace(priority, std::move(data));
  return true;
}

void CReportQueue::PostQuickQuit() {
  auto notification = std::make_shared<CQuickQuitNotification>();
  platform::ScopedLock hold(lock_);
  notifications_.EnqueueUrgent(std::move(notification));
}

std::shared_ptr<CNotification> CReportQueue::WaitNext(std::shared_ptr<CConnectData>* data) {
  std::shared_ptr<CNotification> notification = notifications_.WaitDequeue();
  platform::ScopedLock hold(lock_);
  data->reset();
  if (IsNotificationOf<CConnectNotification>(notification.get())) *data = TakeFirstLocked();
  return notification;
}

std::shared_ptr<CConnectData> CReportQueue::TakeNext() {
  platform::ScopedLock hold(lock_);
  return TakeFirstLocked();
}

std::shared_ptr<CConnectData> CReportQueue::TakeFirstLocked() {
  if (pending_.empty()) return nullptr;
  auto first = pending_.begin();
  std::shared_ptr<CConnectData> data = std::move(first->second);
  pending_.erase(first);
  return data;
}

std::vector<std::shared_ptr<CConnectData>> CReportQueue::TakeAll() {
  std::vector<std::shared_ptr<CConnectData>> taken;
  platform::ScopedLock hold(lock_);
  taken.reserve(pending_.size());
  for (auto& entry : pending_) taken.push_back(std::move(entry.second));
  pending_.clear();
  return taken;
}

uint32_t CReportQueue::GetCount() {
  platform::ScopedLock hold(lock_);
  return static_cast<uint32_t>(pending_.size());
}

bool CReportQueue::TryGetCount(uint32_t* count) {
  platform::ScopedTryLock hold(lock_);
  if (!hold.held()) return false;
  *count = static_cast<uint32_t>(pending_.size());
  return true;
}

void CReportQueue::Clear() {
  std::multimap<int32_t, std::shared_ptr<CConnectData>> dropped;
  platform::ScopedLock hold(lock_);
  dropped.swap(pending_);
  notifications_.Clear();
}

size_t CReportQueue::QueuedNotificationCount() { return notifications_.QueuedCount(); }

size_t CReportQueue::WaiterCount() { return notifications_.WaiterCount(); }

}  // namespace reportsdk
