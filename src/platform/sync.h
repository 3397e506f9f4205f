#pragma once
// Locks and events. Each lock of the library is a CriticalSection; each
// backend keeps its native object in the opaque storage below.

#include <cstddef>
#include <cstdint>

namespace reportsdk {
namespace platform {

// A critical section created with a spin count of 4000
// (InitializeCriticalSectionAndSpinCount). Recursive on Windows; the library
// never enters one twice on the same thread.
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  // Enters only when the lock is free at once (TryEnterCriticalSection).
  bool TryEnter();
  void Leave();

 private:
  alignas(8) unsigned char storage_[64];
};

// Holds a CriticalSection for the life of a block.
class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection& lock) : lock_(lock) { lock_.Enter(); }
  ~ScopedLock() { lock_.Leave(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CriticalSection& lock_;
};

// Holds a CriticalSection for the life of a block if it was free at once. For
// code that must never wait, such as the teardown at process end, when a
// thread that the system ended may still hold any lock.
class ScopedTryLock {
 public:
  explicit ScopedTryLock(CriticalSection& lock) : lock_(lock), held_(lock.TryEnter()) {}
  ~ScopedTryLock() {
    if (held_) lock_.Leave();
  }
  ScopedTryLock(const ScopedTryLock&) = delete;
  ScopedTryLock& operator=(const ScopedTryLock&) = delete;

  bool held() const { return held_; }

 private:
  CriticalSection& lock_;
  const bool held_;
};

// An unnamed auto-reset event, created not signalled (CreateEventA with no
// security attributes). A Set wakes exactly one wait; a Set with nobody
// waiting stays signalled until the next wait.
class AutoResetEvent {
 public:
  AutoResetEvent();
  ~AutoResetEvent();
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  // False when the event could not be created; Set and Wait then do nothing.
  bool valid() const { return handle_ != nullptr; }
  void Set();                          // SetEvent
  // WaitForSingleObject: true when signalled, false on time-out or failure.
  bool Wait(uint32_t timeoutMs);

 private:
  void* handle_;
};

}  // namespace platform
}  // namespace reportsdk
