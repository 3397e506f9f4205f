// Entry point of reportsdk.dll. Loading does no work beyond turning off the
// per-thread attach and detach notifications; nothing is created before the
// first call of an export. Detaching runs the library's teardown from here,
// where Windows tells a process end from an unload, rather than from the C
// runtime's exit list, which the runtime walks under a lock of its own.
#include "platform/win32/windows_boot.h"

#include "platform/win32/library_detach.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  // A non-null reserved pointer: the process is ending, not unloading us.
  if (reason == DLL_PROCESS_DETACH) reportsdk::platform::RunDetachHook(reserved != nullptr);
  return TRUE;
}
