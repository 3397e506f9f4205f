#include "platform/win32/windows_boot.h"

#include <process.h>

#include "platform/thread.h"

namespace reportsdk {
namespace platform {

static_assert(STILL_ACTIVE == kStillActive, "exit code of a running thread");

ThreadHandle BeginThread(ThreadProc proc, void* argument, uint32_t* threadId) {
  unsigned id = 0;
  const uintptr_t handle = _beginthreadex(nullptr, 0, proc, argument, 0, &id);
  if (handle == 0) return nullptr;
  if (threadId != nullptr) *threadId = id;
  return reinterpret_cast<ThreadHandle>(handle);
}

bool GetThreadExitCode(ThreadHandle handle, uint32_t* exitCode) {
  DWORD code = 0;
  if (handle == nullptr || GetExitCodeThread(handle, &code) == 0) return false;
  *exitCode = code;
  return true;
}

WaitResult WaitForThread(ThreadHandle handle, uint32_t timeoutMs) {
  if (handle == nullptr) return WaitResult::kFailed;
  switch (WaitForSingleObject(handle, timeoutMs)) {
    case WAIT_OBJECT_0: return WaitResult::kSignaled;
    case WAIT_TIMEOUT: return WaitResult::kTimeout;
    default: return WaitResult::kFailed;
  }
}

void CloseThreadHandle(ThreadHandle handle) {
  if (handle != nullptr) CloseHandle(handle);
}

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace platform
}  // namespace reportsdk
