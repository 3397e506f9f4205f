#pragma once
// Test helpers for real threads: a one-shot latch and a poll for a state that
// another thread reaches.

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/thread.h"

namespace reportsdk {

// Opened once by any thread; every Wait returns from then on.
class TestLatch {
 public:
  void Open() {
    // Notified under the mutex so that a waiter that returns may destroy the
    // latch while this thread is still in Open.
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Polls until reached() holds. No time limit: the test runner's time-out
// catches a state that never comes.
inline void WaitUntil(const std::function<bool()>& reached) {
  while (!reached()) platform::SleepMs(1);
}

}  // namespace reportsdk
