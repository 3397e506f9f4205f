/* A host program in C: starts reportsdk, reports one event and quits. */
#include <stdio.h>
#include <string.h>

#include "reportsdk.h"

int main(void) {
  const char* data = "screen=main&ms=120";

  /* Once per process, before any report. */
  if (!StartReportSDK("my-app-key", "2.4.1", "setup")) {
    fprintf(stderr, "StartReportSDK: the library was already started\n");
    return 1;
  }
  /* Optional: reuse an idle connection for up to 30 seconds. */
  if (!SetKeepAliveTimeout(30)) {
    fprintf(stderr, "SetKeepAliveTimeout: the library is not started\n");
    return 1;
  }
  /* true means queued; the background thread sends it. */
  if (!Report("view", data, (uint32_t)strlen(data), true)) {
    fprintf(stderr, "Report: the event was not queued\n");
    return 1;
  }
  /* Before the program ends or unloads the library. */
  if (!QuitReportSDK()) {
    fprintf(stderr, "QuitReportSDK: the library was not started\n");
    return 1;
  }
  printf("reported one event and quit\n");
  return 0;
}
