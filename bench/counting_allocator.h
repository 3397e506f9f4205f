#pragma once
// Live heap figures of the process, kept by the replacement operator new and
// delete of counting_allocator.cc.

#include <cstddef>

namespace reportsdk {
namespace bench {

// Bytes that malloc reserved for objects still allocated with operator new.
size_t LiveHeapBytes();
// Allocations made with operator new and not yet deleted.
size_t LiveHeapAllocations();

}  // namespace bench
}  // namespace reportsdk
