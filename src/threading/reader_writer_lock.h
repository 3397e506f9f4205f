#pragma once
// A lock that many threads hold together for short work and one thread holds
// alone to change what they use.

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

namespace reportsdk {

// Any thread; not recursive. state_ counts the threads that hold it shared
// and has kWriter set while one holds it exclusively or waits for the shared
// holders to leave. Entering shared is one compare-and-swap while no writer
// is there. A writer takes writerGate_ for its whole hold, so threads that
// meet it wait on that gate instead of spinning, then sets kWriter, so no new
// shared holder comes in, and sleeps on readersGone_ until the last one left.
// Both sides are bounded: a writer waits only for holds that began before
// it, and before it shuts the door it lets in the readers that waited for
// the writer before it (waitingReaders_), so a shared holder is passed by at
// most two writers in a row however often writers come (three when two
// writers, such as a fork and a quit, come at the same moment). Exclusive
// holds are meant to be short; a long one makes every shared holder wait.
class CReaderWriterLock {
 public:
  CReaderWriterLock() = default;
  CReaderWriterLock(const CReaderWriterLock&) = delete;
  CReaderWriterLock& operator=(const CReaderWriterLock&) = delete;

  void EnterShared();
  void LeaveShared();
  void EnterExclusive();
  // Enters exclusively only when nobody holds or waits for the lock, without
  // waiting (for the teardown at process end).
  bool TryEnterExclusive();
  void LeaveExclusive();

 private:
  static constexpr uint32_t kWriter = 0x80000000u;

  std::atomic<uint32_t> state_{0};
  std::atomic<uint32_t> waitingReaders_{0};
  platform::CriticalSection writerGate_;
  platform::AutoResetEvent readersGone_;
};

// Holds a CReaderWriterLock shared for the life of a block.
class SharedHold {
 public:
  explicit SharedHold(CReaderWriterLock& lock) : lock_(lock) { lock_.EnterShared(); }
  ~SharedHold() { lock_.LeaveShared(); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  CReaderWriterLock& lock_;
};

// Holds a CReaderWriterLock exclusively for the life of a block.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(CReaderWriterLock& lock) : lock_(lock) { lock_.EnterExclusive(); }
  ~ExclusiveHold() { lock_.LeaveExclusive(); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

 private:
  CReaderWriterLock& lock_;
};

}  // namespace reportsdk
