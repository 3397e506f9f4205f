#include "threading/fifo_lock.h"

#include "platform/env.h"
#include "platform/raw_thread.h"

namespace reportsdk {

// Lives on the waiting thread's stack while it waits. granted is guarded by
// the lock's guard; Leave sets it and the event under the guard, so a waiter
// that sees it under the guard knows that Leave is done with the event.
struct CFifoLock::Waiter {
  platform::AutoResetEvent turn;
  Waiter* next = nullptr;
  bool granted = false;
};

void CFifoLock::Enter() {
  {
    platform::ScopedLock hold(guard_);
    if (!held_) {
      held_ = true;
      return;
    }
  }
  // Only a thread that has to wait makes an event.
  Waiter self;
  {
    platform::ScopedLock hold(guard_);
    if (!held_) {
      held_ = true;
      return;
    }
    (last_ != nullptr ? last_->next : first_) = &self;
    last_ = &self;
  }
  for (;;) {
    // An event that could not be made is replaced by looking every millisecond.
    if (!self.turn.Wait(platform::kInfinite)) platform::SleepMs(1);
    platform::ScopedLock hold(guard_);
    if (self.granted) return;
  }
}

void CFifoLock::Leave() {
  platform::ScopedLock hold(guard_);
  Waiter* next = first_;
  if (next == nullptr) {
    held_ = false;
    return;
  }
  first_ = next->next;
  if (first_ == nullptr) last_ = nullptr;
  // held_ stays true: the lock passes to the first waiter.
  next->granted = true;
  next->turn.Set();
}

size_t CFifoLock::WaiterCount() {
  platform::ScopedLock hold(guard_);
  size_t count = 0;
  for (const Waiter* waiter = first_; waiter != nullptr; waiter = waiter->next) ++count;
  return count;
}

}  // namespace reportsdk
