/*
 * Implements the lock and the event of platform/sync.h with a CRITICAL_SECTION built inside the
 * object's own bytes and an auto-reset kernel event.
 */
#include "platform/win32/windows_boot.h"

#include <new>

#include "platform/sync.h"

namespace reportsdk {
namespace platform {
namespace {

constexpr DWORD kSpinCount = 4000;

// The member is declared as bytes, so the pointer is laundered to reach the CRITICAL_SECTION that
// the constructor's placement new created there.
CRITICAL_SECTION* SectionIn(unsigned char* storage) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

}  // namespace

CriticalSection::CriticalSection() {
  static_assert(sizeof(CRITICAL_SECTION) <= sizeof(storage_),
                "CRITICAL_SECTION does not fit the storage");
  static_assert(alignof(CRITICAL_SECTION) <= 8,
                "CRITICAL_SECTION needs a stronger alignment than the storage");
  // Cannot fail on Vista and later.
  InitializeCriticalSectionAndSpinCount(new (storage_) CRITICAL_SECTION, kSpinCount);
}

CriticalSection::~CriticalSection() { DeleteCriticalSection(SectionIn(storage_)); }

void CriticalSection::Enter() { EnterCriticalSection(SectionIn(storage_)); }

bool CriticalSection::TryEnter() { return TryEnterCriticalSection(SectionIn(storage_)) != 0; }

void CriticalSection::Leave() { LeaveCriticalSection(SectionIn(storage_)); }

// Starts unset. Sets made before a wait merge into one wake-up, and a failed creation leaves the
// handle null.
AutoResetEvent::AutoResetEvent() : handle_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

AutoResetEvent::~AutoResetEvent() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

void AutoResetEvent::Set() {
  if (handle_ != nullptr) SetEvent(handle_);
}

// False means a timeout or a failed wait; with a null handle it comes at once, without waiting
// timeoutMs.
bool AutoResetEvent::Wait(uint32_t timeoutMs) {
  return handle_ != nullptr && WaitForSingleObject(handle_, timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace platform
}  // namespace reportsdk
