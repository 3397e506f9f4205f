#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/env.h"
#include "platform/sync.h"

namespace reportsdk {
namespace platform {
namespace {

// The state behind an AutoResetEvent handle. Used by any thread; mutex
// guards signalled.
struct EventState {
  std::mutex mutex;
  std::condition_variable wakeup;
  bool signalled = false;
};

EventState* StateOf(void* handle) { return static_cast<EventState*>(handle); }

std::mutex* MutexIn(unsigned char* storage) {
  return std::launder(reinterpret_cast<std::mutex*>(storage));
}

}  // namespace

// A std::mutex lives in the storage. Spinning is left to the mutex itself;
// there is no portable spin count.
CriticalSection::CriticalSection() {
  static_assert(sizeof(std::mutex) <= sizeof(storage_), "mutex does not fit the storage");
  static_assert(alignof(std::mutex) <= 8, "mutex needs a stronger alignment than the storage");
  new (storage_) std::mutex();
}

CriticalSection::~CriticalSection() { MutexIn(storage_)->~mutex(); }

void CriticalSection::Enter() { MutexIn(storage_)->lock(); }

bool CriticalSection::TryEnter() { return MutexIn(storage_)->try_lock(); }

void CriticalSection::Leave() { MutexIn(storage_)->unlock(); }

AutoResetEvent::AutoResetEvent() : handle_(new (std::nothrow) EventState()) {}

AutoResetEvent::~AutoResetEvent() { delete StateOf(handle_); }

void AutoResetEvent::Set() {
  EventState* state = StateOf(handle_);
  if (state == nullptr) return;
  // Notified under the lock: a woken waiter may destroy the event as soon
  // as it returns, so Set must not touch it after unlocking.
  std::lock_guard<std::mutex> lock(state->mutex);
  state->signalled = true;
  state->wakeup.notify_one();
}

bool AutoResetEvent::Wait(uint32_t timeoutMs) {
  EventState* state = StateOf(handle_);
  if (state == nullptr) return false;
  std::unique_lock<std::mutex> lock(state->mutex);
  auto isSignalled = [state] { return state->signalled; };
  if (timeoutMs == kInfinite) {
    state->wakeup.wait(lock, isSignalled);
  } else if (!state->wakeup.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSignalled)) {
    return false;
  }
  // Auto-reset: this wait consumes the signal, so one Set releases one waiter.
  state->signalled = false;
  return true;
}

}  // namespace platform
}  // namespace reportsdk
