/*
 * Runs one child process to its end: it parses its arguments, builds one spool, waits on the go
 * file, does count rounds, then writes the GUIDs it gathered.
 */
#include "spool_child.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/env.h"
#include "spool/report_spool.h"
#include "spool_test_util.h"
#include "support/child_handshake.h"

namespace reportsdk {
namespace testing {

int RunSpoolChild(int argc, char** argv) {
  // Eight counts the program name and the flag; exit code 2 keeps a wrong call apart from 1, which
  // means error lines.
  if (argc != 8) return 2;
  const std::string role = argv[2];
  const std::string folder = argv[3];
  const uint32_t first = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
  RecordingErrorSink errors;
  CReportSpool spool(platform::Env::Default(), &errors, folder, 10000, 8u << 20, 65536);
  WaitForQuitFile(argv[6]);
  std::string done;
  for (uint32_t i = 0; i < count; ++i) {
    if (role == "save") {
      const auto report = MakeSpoolReport(first + i);
      // A GUID is listed only once Save reports one report written, so the parent can hold the
      // list against what restores return.
      if (spool.Save({report}) == 1) done += report->guid() + "\n";
    } else {
      spool.Restore([] { return size_t{1000000}; },
                    [&done](std::vector<std::shared_ptr<CConnectData>> reports) {
                      for (const auto& report : reports) done += report->guid() + "\n";
                    });
    }
  }
  // Written once, after the last round, so its appearance also means that this child has finished
  // with the spool.
  WriteReadyFile(argv[7], done);
  // For the parent's output when the test fails.
  for (const std::string& line : errors.lines) std::fprintf(stderr, "%s\n", line.c_str());
  return errors.lines.empty() ? 0 : 1;
}

}  // namespace testing
}  // namespace reportsdk
