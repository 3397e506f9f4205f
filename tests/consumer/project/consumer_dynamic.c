/* A host program that loads reportsdk.dll at run time with LoadLibraryA and
 * GetProcAddress: it links no import library and uses the header only for
 * the calling convention and the types. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "reportsdk.h"

typedef bool(REPORTSDK_CALL* StartReportSDKFn)(const char* appkey, const char* ver,
                                               const char* from);
typedef bool(REPORTSDK_CALL* ReportFn)(const char* act, const void* data, uint32_t length,
                                       bool keepAlive);
typedef bool(REPORTSDK_CALL* SetKeepAliveTimeoutFn)(uint32_t seconds);
typedef bool(REPORTSDK_CALL* QuitReportSDKFn)(void);

/* GetProcAddress hands back a generic function pointer; going through
 * void (*)(void) says that the cast to the export's real type is meant. */
typedef void (*AnyFunction)(void);
static AnyFunction FindExport(HMODULE library, const char* name) {
  return (AnyFunction)GetProcAddress(library, name);
}

int main(void) {
  const char* data = "screen=main";
  HMODULE library = LoadLibraryA("reportsdk.dll");
  if (library == NULL) {
    fprintf(stderr, "cannot load reportsdk.dll (error %lu)\n", GetLastError());
    return 1;
  }
  StartReportSDKFn start = (StartReportSDKFn)FindExport(library, "StartReportSDK");
  ReportFn report = (ReportFn)FindExport(library, "Report");
  SetKeepAliveTimeoutFn setKeepAliveTimeout =
      (SetKeepAliveTimeoutFn)FindExport(library, "SetKeepAliveTimeout");
  QuitReportSDKFn quit = (QuitReportSDKFn)FindExport(library, "QuitReportSDK");
  if (start == NULL || report == NULL || setKeepAliveTimeout == NULL || quit == NULL) {
    fprintf(stderr, "reportsdk.dll lacks one of its four exports\n");
    FreeLibrary(library);
    return 1;
  }

  int status = 0;
  if (setKeepAliveTimeout(30)) status = 1; /* not started yet: false */
  if (!start("my-app-key", "2.4.1", "setup")) status = 1;
  if (!report("view", data, (uint32_t)strlen(data), false)) status = 1;
  /* Quit before FreeLibrary: it stops the library's thread. */
  if (!quit()) status = 1;
  FreeLibrary(library);
  if (status != 0) {
    fprintf(stderr, "an export answered wrongly\n");
    return 1;
  }
  printf("loaded, reported, quit and unloaded\n");
  return 0;
}
