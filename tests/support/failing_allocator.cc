/*
 * Replaces the global allocation functions with malloc and free, and lets a test make one chosen
 * allocation of one thread fail. FailAllocationOf arms a countdown, both basic forms of operator
 * new ask ShouldFail before they allocate, and AllocationFailed reports whether the failure was
 * delivered. The state is atomic because every thread in the program passes through these
 * operators.
 */
#include "support/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace reportsdk {
namespace test_support {
namespace {

// The allocations left before the one that fails; 0 when nothing is armed.
std::atomic<uint32_t> countdown{0};
std::atomic<bool> failed{false};
std::atomic<std::thread::id> target;

// With a count of 3, the target's first two allocations lower the countdown to 1; the third finds
// 1, fails and leaves 0, which disarms it. Other threads return before the decrement and so do not
// use up the count.
bool ShouldFail() {
  if (countdown.load(std::memory_order_acquire) == 0) return false;
  if (std::this_thread::get_id() != target.load(std::memory_order_relaxed)) return false;
  if (countdown.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  failed.store(true, std::memory_order_release);
  return true;
}

}  // namespace

void FailAllocationOf(std::thread::id thread, uint32_t count) {
  // Disarmed first, so a countdown left from before is not applied to the new thread.
  StopFailingAllocations();
  target.store(thread, std::memory_order_relaxed);
  failed.store(false, std::memory_order_relaxed);
  // Stored last with release order: a thread that reads this count with acquire also sees the
  // target written above.
  countdown.store(count, std::memory_order_release);
}

bool AllocationFailed() { return failed.load(std::memory_order_acquire); }

// Leaves the failed flag alone, so AllocationFailed still answers after disarming.
void StopFailingAllocations() { countdown.store(0, std::memory_order_release); }

}  // namespace test_support
}  // namespace reportsdk

void* operator new(std::size_t size) {
  if (reportsdk::test_support::ShouldFail()) throw std::bad_alloc();
  // malloc(0) may return null, but operator new must return a usable pointer, so an empty request
  // takes one byte.
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}

// The array forms forward to the single forms, so an array allocation is counted once.
void* operator new[](std::size_t size) { return operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (reportsdk::test_support::ShouldFail()) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}

// Each delete form is replaced too, because the blocks come from malloc and must go back through
// free.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
