// Entry point of reportsdk.dll. Loading does no work beyond turning off the
// per-thread attach and detach notifications; nothing is created before the
// first call of an export.
#include "platform/win32/windows_boot.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
