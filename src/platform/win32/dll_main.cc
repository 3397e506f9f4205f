// Entry points of reportsdk.dll. Loading does no work beyond turning off the
// per-thread attach and detach notifications; nothing is created before the
// first call of an export.
//
// At process end Windows has already ended every other thread, wherever it
// was: the heap and the C runtime's locks may belong to a thread that no
// longer exists. Microsoft's rule for that detach is to free nothing and let
// the system reclaim the memory. The C runtime's own clean-up of the DLL (its
// exit list, the C++ runtime's buffers) takes a lock and frees memory, so at
// process end the library's entry point runs only the library's teardown and
// leaves the runtime alone. Otherwise it hands over to the runtime's entry
// point, which calls DllMain.
#include "platform/win32/windows_boot.h"

#include "platform/win32/library_detach.h"
#include "platform/win32/library_heap.h"

#if defined(_MSC_VER)
#define REPORTSDK_RUNTIME_DLL_ENTRY _DllMainCRTStartup
#else
#define REPORTSDK_RUNTIME_DLL_ENTRY DllMainCRTStartup
#endif

extern "C" BOOL WINAPI REPORTSDK_RUNTIME_DLL_ENTRY(HANDLE instance, DWORD reason, LPVOID reserved);

// The DLL's entry point, named to the linker in cmake/shared_library.cmake.
extern "C" BOOL WINAPI ReportSdkDllEntry(HANDLE instance, DWORD reason, LPVOID reserved) {
  // A non-null reserved pointer: the process is ending, not unloading us.
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    reportsdk::platform::RunDetachHook(true);
    return TRUE;
  }
  const BOOL result = REPORTSDK_RUNTIME_DLL_ENTRY(instance, reason, reserved);
  // An unload: the runtime's clean-up has run, nothing of the library is
  // left to use its heap.
  if (reason == DLL_PROCESS_DETACH) reportsdk::platform::DestroyLibraryHeap();
  return result;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  if (reason == DLL_PROCESS_DETACH) reportsdk::platform::RunDetachHook(false);
  return TRUE;
}
