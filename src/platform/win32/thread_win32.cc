#include "platform/win32/windows_boot.h"

#include <process.h>

#include <new>

#include "platform/raw_thread.h"

namespace reportsdk {
namespace platform {

static_assert(STILL_ACTIVE == kStillActive, "exit code of a running thread");

namespace {

// A thread of the library holds a reference on the module that contains the
// library's code and drops it only as it ends, with FreeLibraryAndExitThread.
// So a host that unloads the library while such a thread still runs (a name
// lookup that outlived its connection and the quit) keeps the code mapped
// until the thread is gone, instead of having it return into unmapped memory.
struct ThreadStart {
  ThreadProc proc;
  void* argument;
  HMODULE module;
};

unsigned __stdcall RunThread(void* raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  const unsigned result = start.proc(start.argument);
  if (start.module != nullptr) FreeLibraryAndExitThread(start.module, result);
  return result;
}

HMODULE ReferenceOwnModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCSTR>(&RunThread), &module)) {
    return nullptr;
  }
  return module;
}

}  // namespace

ThreadHandle BeginThread(ThreadProc proc, void* argument, uint32_t* threadId, uint32_t* error) {
  ThreadStart* start = new (std::nothrow) ThreadStart{proc, argument, ReferenceOwnModule()};
  if (start == nullptr) {
    if (error != nullptr) *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  const HMODULE module = start->module;
  unsigned id = 0;
  const uintptr_t handle = _beginthreadex(nullptr, 0, &RunThread, start, 0, &id);
  if (handle == 0) {
    // Read first: freeing the module may set another code.
    const DWORD code = GetLastError();
    if (error != nullptr) *error = code == 0 ? ERROR_NOT_ENOUGH_MEMORY : code;
    delete start;
    if (module != nullptr) FreeLibrary(module);
    return nullptr;
  }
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

void CpuRelax() { YieldProcessor(); }

}  // namespace platform
}  // namespace reportsdk
