/*
 * Loads the library in a process of its own and drives it by role: it either reports numbered
 * events until it is killed, or starts, waits and quits. The ready file is written only once the
 * steps before it have succeeded, and a failure on the way ends the process with an exit code of
 * its own.
 */
#include "journal_host.h"

#include "platform/raw_thread.h"
#include "sdk_library.h"
#include "support/child_handshake.h"

namespace reportsdk {
namespace reliability {

std::string JournalEventData(uint32_t run, uint32_t n, bool padded) {
  // The closing E ends the number, so event 1 of run 3, RUN3N1E, is not found inside RUN3N12E.
  return "RUN" + std::to_string(run) + "N" + std::to_string(n) + "E" +
         std::string(padded ? kJournalPaddedBytes : 0, 'p');
}

int RunJournalHost(int argc, char** argv) {
  if (argc < 7 || std::string(argv[1]) != kJournalHostFlag) return -1;
  const std::string role = argv[2];
  const uint32_t run = static_cast<uint32_t>(std::stoul(argv[4]));
  const std::string readyFile = argv[5];
  const std::string quitFile = argv[6];

  // Never unloaded: a killed host ends with it loaded. Held by a static, so
  // that the leak checker of a host that quits sees it still reachable.
  static auto* const library = new reportsdk_tools::SdkLibrary();
  std::string error;
  if (!library->Load(argv[3], &error)) return 2;
  if (!library->StartReportSDK("journal", "1", role.c_str())) return 3;
  const bool padded = role == kJournalCompactRole;
  const auto send = [run, padded](uint32_t n) {
    const std::string data = JournalEventData(run, n, padded);
    return library->Report("journal", data.data(), static_cast<uint32_t>(data.size()), true);
  };
  if (role == kJournalKillRole || padded) {
    for (uint32_t n = 0; n < kJournalFirstReports; ++n) {
      if (!send(n)) return 4;
    }
    testing::WriteReadyFile(readyFile, "reported");
    // Numbers go on from 50, so no event is reported twice here. A refused report does not end the
    // host, and the loop has no exit.
    for (uint32_t n = kJournalFirstReports;; ++n) {
      send(n);
      platform::SleepMs(1);
    }
  }
  if (role != kJournalRecoverRole) return 5;
  testing::WriteReadyFile(readyFile, "started");
  testing::WaitForQuitFile(quitFile);
  return library->QuitReportSDK() ? 0 : 6;
}

}  // namespace reliability
}  // namespace reportsdk
