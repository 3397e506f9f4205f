#pragma once
// Hands notifications from producers to consumers that block, without a time
// limit or up to one, each consumer woken by an event of its own, oldest
// waiter first.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/sync.h"
#include "threading/notification.h"

namespace reportsdk {

// Any number of producer and consumer threads. lock_ guards notifications_ and
// waiters_; it is never held while a consumer waits. At no time are both
// queues non-empty: a consumer waits only when nothing is queued, and a
// producer that finds a waiter hands its notification over instead of
// queuing it. lock_ also guards idleEvents_.
class CNotificationQueue {
 public:
  CNotificationQueue();
  // Clears; waiters still registered belong to their consumers, and the owner
  // makes sure none is left.
  virtual ~CNotificationQueue();
  CNotificationQueue(const CNotificationQueue&) = delete;
  CNotificationQueue& operator=(const CNotificationQueue&) = delete;

  // An empty pointer is ignored and wakes nobody.
  void Enqueue(std::shared_ptr<CNotification> notification);
  // As Enqueue, but a queued notification goes before every other one.
  void EnqueueUrgent(std::shared_ptr<CNotification> notification);
  // Blocks until a notification is available; never returns an empty pointer.
  std::shared_ptr<CNotification> WaitDequeue();
  // Blocks at most timeoutMs (platform::kInfinite allowed) for a
  // notification; an empty pointer when none came in time.
  std::shared_ptr<CNotification> WaitDequeue(uint32_t timeoutMs);
  // Drops every queued notification; waiting consumers stay waiting.
  void Clear();

  size_t QueuedCount();
  size_t WaiterCount();

 protected:
  // Blocks on a waiter's own event until a producer sets it or timeoutMs
  // passes; false when the wait timed out or failed. Tests override it to
  // simulate a failing wait.
  virtual bool WaitForHandover(platform::AutoResetEvent& event, uint32_t timeoutMs);

 private:
  // One per blocked consumer, on that consumer's stack; a producer stores the
  // notification into it and then sets its event.
  struct WaitInfo {
    std::shared_ptr<CNotification> notification;
    std::unique_ptr<platform::AutoResetEvent> event;
  };

  void Hand(std::shared_ptr<CNotification> notification, bool urgent);
  // Takes a handed notification, or removes the waiter from the queue when
  // none came; false in the second case.
  bool CollectOrWithdraw(WaitInfo& waiter, std::shared_ptr<CNotification>* result);

  std::deque<std::shared_ptr<CNotification>> notifications_;
  std::deque<WaitInfo*> waiters_;
  // Events of waits that ended with their handover, each set once and
  // consumed by that wait, kept for the next waits: making and closing an
  // event for every wait costs two more system calls (under Wine two server
  // round trips) than setting and waiting for it.
  std::vector<std::unique_ptr<platform::AutoResetEvent>> idleEvents_;
  platform::CriticalSection lock_;
};

}  // namespace reportsdk
