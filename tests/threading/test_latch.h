#pragma once
// A test helper for real threads: a one-shot latch.

#include <condition_variable>
#include <mutex>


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

}  // namespace reportsdk
