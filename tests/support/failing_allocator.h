#pragma once
// A global operator new that fails on request: the test links
// failing_allocator.cc into its own program, which then counts the
// allocations one chosen thread makes and fails the chosen one: it throws
// std::bad_alloc, or gives null to a nothrow new. Every other thread
// allocates as usual.

#include <cstdint>
#include <thread>

namespace reportsdk {
namespace test_support {

// The count-th allocation (1 for the next one) that thread makes from now on
// throws; the ones after it succeed again.
void FailAllocationOf(std::thread::id thread, uint32_t count);
// Whether the armed failure has happened (it stays armed until then).
bool AllocationFailed();
void StopFailingAllocations();

}  // namespace test_support
}  // namespace reportsdk
