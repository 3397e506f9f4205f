// Every C++ allocation of reportsdk.dll comes from a heap of the library's
// own instead of the C runtime's. At process end Windows ends the other
// threads wherever they are, also inside an allocation, holding its heap's
// lock; the clean-up of other DLLs that follows frees memory into the C
// runtime's heap and waits for that lock forever under Wine (Windows ends the
// process there). A host thread that was inside Report holds at most the lock
// of this heap, which nothing touches at process end.
#include "platform/win32/windows_boot.h"

#include <cstddef>
#include <new>

#include "platform/win32/library_heap.h"

namespace {

// Created by the first allocation, on whichever thread makes it; the
// process heap stands in when no heap of its own can be made.
HANDLE heap = nullptr;
INIT_ONCE heapOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK CreateHeap(PINIT_ONCE, PVOID, PVOID*) {
  heap = HeapCreate(0, 0, 0);
  if (heap == nullptr) heap = GetProcessHeap();
  return TRUE;
}

HANDLE Heap() {
  InitOnceExecuteOnce(&heapOnce, &CreateHeap, nullptr, nullptr);
  return heap;
}

void* Allocate(std::size_t size) noexcept { return HeapAlloc(Heap(), 0, size == 0 ? 1 : size); }

void* AllocateOrThrow(std::size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// A block can only have come from Allocate, which made the heap.
void Release(void* block) noexcept {
  if (block != nullptr) HeapFree(heap, 0, block);
}

}  // namespace

namespace reportsdk {
namespace platform {

void DestroyLibraryHeap() {
  if (heap != nullptr && heap != GetProcessHeap()) HeapDestroy(heap);
  heap = nullptr;
}

}  // namespace platform
}  // namespace reportsdk

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
