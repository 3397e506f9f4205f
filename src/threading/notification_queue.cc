#include "threading/notification_queue.h"

#include <algorithm>
#include <utility>

#include "platform/env.h"
#include "platform/raw_thread.h"

namespace reportsdk {
namespace {

// A consumer whose event cannot be waited on (it could not be created, or the
// wait failed) polls at this pace instead of returning without a notification.
constexpr uint32_t kRetryAfterFailedWaitMs = 10;

}  // namespace

CNotificationQueue::CNotificationQueue() = default;

CNotificationQueue::~CNotificationQueue() {
  try {
    Clear();
  } catch (...) {
  }
}

void CNotificationQueue::Enqueue(std::shared_ptr<CNotification> notification) {
  Hand(std::move(notification), false);
}

void CNotificationQueue::EnqueueUrgent(std::shared_ptr<CNotification> notification) {
  Hand(std::move(notification), true);
}

void CNotificationQueue::Hand(std::shared_ptr<CNotification> notification, bool urgent) {
  if (!notification) return;
  platform::ScopedLock hold(lock_);
  if (waiters_.empty()) {
    if (urgent) {
      notifications_.push_front(std::move(notification));
    } else {
      notifications_.push_back(std::move(notification));
    }
    return;
  }
  WaitInfo* oldest = waiters_.front();
  waiters_.pop_front();
  oldest->notification = std::move(notification);
  oldest->event->Set();
}

std::shared_ptr<CNotification> CNotificationQueue::WaitDequeue() {
  for (;;) {
    if (std::shared_ptr<CNotification> notification = WaitDequeue(platform::kInfinite)) {
      return notification;
    }
    // Only a failed wait ends an endless one empty-handed: returning without a
    // notification would break the contract, so the consumer polls instead.
    platform::SleepMs(kRetryAfterFailedWaitMs);
  }
}

std::shared_ptr<CNotification> CNotificationQueue::WaitDequeue(uint32_t timeoutMs) {
  WaitInfo waiter;
  {
    platform::ScopedLock hold(lock_);
    if (!notifications_.empty()) {
      std::shared_ptr<CNotification> front = std::move(notifications_.front());
      notifications_.pop_front();
      return front;
    }
    if (idleEvents_.empty()) {
      waiter.event = std::make_unique<platform::AutoResetEvent>();
    } else {
      waiter.event = std::move(idleEvents_.back());
      idleEvents_.pop_back();
    }
    waiters_.push_back(&waiter);
  }
  // A producer stores the notification before it sets the event, so a
  // successful wait always finds one; it also consumed the one signal, so
  // the event is clean for the next wait.
  if (WaitForHandover(*waiter.event, timeoutMs)) {
    platform::ScopedLock hold(lock_);
    try {
      if (waiter.event->valid()) idleEvents_.push_back(std::move(waiter.event));
    } catch (...) {
      // Out of memory: the event is closed instead of kept.
    }
    return std::move(waiter.notification);
  }
  // Leaving while still registered would let a producer write into a dead
  // record. An event whose wait timed out or failed may still be set (a
  // producer may have set it since), so it is not kept.
  std::shared_ptr<CNotification> handed;
  if (CollectOrWithdraw(waiter, &handed)) return handed;
  // An event that could not be made returns at once; the pace of the polling
  // that follows must not be a spin.
  if (!waiter.event->valid() && timeoutMs != 0 && timeoutMs != platform::kInfinite) {
    platform::SleepMs(timeoutMs < kRetryAfterFailedWaitMs ? timeoutMs : kRetryAfterFailedWaitMs);
  }
  return nullptr;
}

bool CNotificationQueue::CollectOrWithdraw(WaitInfo& waiter,
                                           std::shared_ptr<CNotification>* result) {
  platform::ScopedLock hold(lock_);
  if (waiter.notification) {
    *result = std::move(waiter.notification);
    return true;
  }
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
  return false;
}

bool CNotificationQueue::WaitForHandover(platform::AutoResetEvent& event, uint32_t timeoutMs) {
  return event.Wait(timeoutMs);
}

void CNotificationQueue::Clear() {
  std::deque<std::shared_ptr<CNotification>> dropped;
  {
    platform::ScopedLock hold(lock_);
    dropped.swap(notifications_);
  }
}

size_t CNotificationQueue::QueuedCount() {
  platform::ScopedLock hold(lock_);
  return notifications_.size();
}

size_t CNotificationQueue::WaiterCount() {
  platform::ScopedLock hold(lock_);
  return waiters_.size();
}

}  // namespace reportsdk
