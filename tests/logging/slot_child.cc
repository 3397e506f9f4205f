/*
 * Runs one CReportLog through open, hold and close, paced by the two handshake files.
 */
#include "slot_child.h"

#include <string>

#include "logging/report_log.h"
#include "platform/env.h"
#include "support/child_handshake.h"

namespace reportsdk {
namespace testing {

int RunSlotChild(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string base = argv[2];
  const std::string readyFile = argv[3];
  const std::string quitFile = argv[4];

  CReportLog log(platform::Env::Default());
  log.OpenLog(base);
  WriteReadyFile(readyFile, log.logPath());
  WaitForQuitFile(quitFile);
  // Read before CloseLog, after which IsOpen is false and a good run would return 1 too.
  const bool wasOpen = log.IsOpen();
  log.CloseLog();
  return wasOpen ? 0 : 1;
}

}  // namespace testing
}  // namespace reportsdk
