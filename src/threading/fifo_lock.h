#pragma once
// A lock that lets its waiters in in the order they came.

#include <cstddef>

#include "platform/sync.h"

namespace reportsdk {

// Any thread. Its guard (a CriticalSection held only for a few instructions)
// guards held_ and the list of waiters; a waiter sleeps on an event of its
// own, and Leave hands the lock straight to the first waiter, so a thread
// that leaves and enters again at once never passes one that waits. For
// holds that may be long (a quit's last sends) and that therefore must not
// let one thread starve another. Not recursive.
class CFifoLock {
 public:
  CFifoLock() = default;
  CFifoLock(const CFifoLock&) = delete;
  CFifoLock& operator=(const CFifoLock&) = delete;

  void Enter();
  void Leave();
  // How many threads wait; for tests, which wait for a thread to queue up.
  size_t WaiterCount();

 private:
  struct Waiter;

  platform::CriticalSection guard_;
  bool held_ = false;
  Waiter* first_ = nullptr;
  Waiter* last_ = nullptr;
};

// Holds a CFifoLock for the life of a block.
class FifoHold {
 public:
  explicit FifoHold(CFifoLock& lock) : lock_(lock) { lock_.Enter(); }
  ~FifoHold() { lock_.Leave(); }
  FifoHold(const FifoHold&) = delete;
  FifoHold& operator=(const FifoHold&) = delete;

 private:
  CFifoLock& lock_;
};

}  // namespace reportsdk
