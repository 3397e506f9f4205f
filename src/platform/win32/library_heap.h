#pragma once
// The heap of reportsdk.dll's own C++ allocations.

namespace reportsdk {
namespace platform {

// Frees the library's heap with everything still in it. Only when the
// library is unloaded, after the C runtime's clean-up, when no code of the
// library runs any more.
void DestroyLibraryHeap();

}  // namespace platform
}  // namespace reportsdk
