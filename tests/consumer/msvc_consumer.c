/* A host linked the way MSVC links it: compiled for the MSVC ABI and linked
 * by an MSVC-compatible linker against reportsdk.lib. It has no C runtime of
 * its own, so it needs nothing but kernel32 and reportsdk.dll. Its exit code
 * has one bit set for each export that answered wrongly. */
#include "reportsdk.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int exitCode);

void __cdecl ConsumerEntry(void) {
  static const char data[] = "screen=main";
  unsigned int failures = 0;
  if (QuitReportSDK()) failures |= 1u; /* not started yet: false */
  if (!StartReportSDK("my-app-key", "2.4.1", "setup")) failures |= 2u;
  if (!Report("view", data, sizeof data - 1, true)) failures |= 4u;
  if (!QuitReportSDK()) failures |= 8u;
  ExitProcess(failures);
}
