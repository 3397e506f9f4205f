#pragma once
// A gate that a fake environment's call passes: the test closes it to hold
// the threads that reach it, and opens it to let them on.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "support/test_time.h"

namespace reportsdk {
namespace testing {

// Any thread passes; the test thread closes, opens and waits. The mutex
// guards every field. Opens itself when destroyed, so no thread stays held.
class Gate {
 public:
  Gate() = default;
  ~Gate() { Open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void Close() { CloseAfter(0); }
  // Lets that many more threads through, then closes.
  void CloseAfter(size_t passes) {
    std::lock_guard<std::mutex> lock(mutex_);
    passesLeft_ = passes;
    closed_ = passes == 0;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = false;
      passesLeft_ = 0;
    }
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (passesLeft_ > 0 && --passesLeft_ == 0) {
      closed_ = true;
      return;
    }
    if (!closed_) return;
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !closed_; });
  }
  // Waits until count threads in all have been held here (the limit scaled).
  bool WaitForHeld(size_t count, uint32_t timeoutMs = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ScaledMs(timeoutMs)),
                             [&] { return held_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  size_t passesLeft_ = 0;
  size_t held_ = 0;
};

}  // namespace testing
}  // namespace reportsdk
