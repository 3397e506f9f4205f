/*
 * Plays one of four roles, chosen by flag, in a process of its own. Three of them write the ready
 * file, keep what they hold until the quit file appears and then return an exit code. The
 * vanishing role ends straight after its ready file, without waiting.
 */
#include "log_children.h"

#include <cstdio>
#include <cstdlib>

#include "logging/report_log.h"
#include "platform/env.h"
#include "support/child_handshake.h"

namespace reportsdk {
namespace reliability {
namespace {

using testing::WaitForQuitFile;
using testing::WriteReadyFile;

int HoldSlots(const std::string& base, int count, const std::string& ready,
              const std::string& quit) {
  // Earlier logs stay open while later ones are opened, so each OpenLog has to take another slot:
  // with a free base and a count of 2, base.log and base2.log.
  std::vector<std::unique_ptr<CReportLog>> logs;
  std::string paths;
  for (int i = 0; i < count; ++i) {
    logs.emplace_back(new CReportLog(platform::Env::Default()));
    logs.back()->OpenLog(base);
    paths += logs.back()->logPath() + "\n";
  }
  WriteReadyFile(ready, paths);
  WaitForQuitFile(quit);
  bool allOpen = true;
  for (const auto& log : logs) {
    // IsOpen is read before CloseLog, and every log is closed even after one was found not open.
    allOpen = allOpen && log->IsOpen();
    log->CloseLog();
  }
  return allOpen ? 0 : 1;
}

int ClaimAndVanish(const std::string& base, const std::string& ready) {
  // Never destroyed: the process ends before anything could close it.
  auto* log = new CReportLog(platform::Env::Default());
  log->OpenLog(base);
  log->WriteLine("written by a process that was killed");
  WriteReadyFile(ready, log->logPath());
  // std::_Exit runs no destructors and need not flush stdio, so buffered output is flushed first.
  std::fflush(nullptr);
  std::_Exit(0);
}

int HoldFile(const std::string& path, const std::string& ready, const std::string& quit) {
  std::FILE* file =
      platform::Env::Default()->OpenSharedFile(path, "rb", platform::ShareMode::kDenyNone);
  // A failed open is reported too, so the parent gets an answer instead of waiting for one.
  WriteReadyFile(ready, file != nullptr ? "open" : "failed");
  WaitForQuitFile(quit);
  if (file == nullptr) return 1;
  std::fclose(file);
  return 0;
}

int Idle(const std::string& ready, const std::string& quit) {
  WriteReadyFile(ready, "idle");
  WaitForQuitFile(quit);
  return 0;
}

}  // namespace

int RunLogChild(int argc, char** argv) {
  const std::string flag = argc >= 2 ? argv[1] : "";
  if (flag == kHoldSlotsFlag && argc == 6) {
    return HoldSlots(argv[2], std::atoi(argv[3]), argv[4], argv[5]);
  }
  if (flag == kVanishFlag && argc == 4) return ClaimAndVanish(argv[2], argv[3]);
  if (flag == kHoldFileFlag && argc == 5) return HoldFile(argv[2], argv[3], argv[4]);
  if (flag == kIdleFlag && argc == 4) return Idle(argv[2], argv[3]);
  return -1;
}

}  // namespace reliability
}  // namespace reportsdk
