#pragma once
// The reports waiting for one endpoint, handed to its workers lowest priority
// value first and, among equal values, in posting order.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "threading/connect_data.h"
#include "threading/notification.h"
#include "threading/notification_queue.h"

namespace reportsdk {

// Posted to by host and worker threads, taken from by worker threads. lock_
// guards pending_ and makes each post atomic; it is taken before the lock of
// notifications_ and never held while a worker waits.
//
// A CConnectNotification does not name its report: whoever receives it takes
// the first pending report at that moment.
class CReportQueue {
 public:
  static constexpr uint32_t kUnbounded = std::numeric_limits<uint32_t>::max();

  // At most capacity reports are pending at a time.
  explicit CReportQueue(uint32_t capacity = kUnbounded) : capacity_(capacity) {}
  CReportQueue(const CReportQueue&) = delete;
  CReportQueue& operator=(const CReportQueue&) = delete;

  // Stores the values and wakes one worker; false, storing nothing, when the
  // queue already holds its capacity. Accepts any values. The texts are taken
  // by value: a caller that is done with its own moves them in.
  bool Post(std::string path, int32_t priority, int32_t method, std::string query,
            std::string guid, int32_t generation, int64_t time, bool keepAlive);
  // Puts one quick-quit notification before every queued one.
  void PostQuickQuit();
  // Blocks until a notification arrives; never returns an empty pointer. For a
  // CConnectNotification *data receives the first pending report, or empty
  // when none is left; for any other kind *data is empty. data must not be
  // null.
  std::shared_ptr<CNotification> WaitNext(std::shared_ptr<CConnectData>* data);
  // The first pending report, removed; empty when none is pending. Never waits.
  std::shared_ptr<CConnectData> TakeNext();
  // Removes every pending report, in the order they would have been taken.
  std::vector<std::shared_ptr<CConnectData>> TakeAll();
  uint32_t GetCount();
  // The count only when the queue lock is free at once, for the teardown at
  // process end; false when it is held.
  bool TryGetCount(uint32_t* count);
  // Drops every pending report and every queued notification. Only for when no
  // worker of this queue runs any more.
  void Clear();

  size_t QueuedNotificationCount();
  size_t WaiterCount();

 private:
  std::shared_ptr<CConnectData> TakeFirstLocked();

  const uint32_t capacity_;
  std::multimap<int32_t, std::shared_ptr<CConnectData>> pending_;
  CNotificationQueue notifications_;
  platform::CriticalSection lock_;
};

}  // namespace reportsdk
