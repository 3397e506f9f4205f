#include "slot_child.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "logging/report_log.h"
#include "platform/env.h"
#include "platform/thread.h"

namespace reportsdk {
namespace testing {
namespace {

constexpr int kPollMs = 10;
constexpr int kMaxPolls = 6000;

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

int RunSlotChild(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string base = argv[2];
  const std::string readyFile = argv[3];
  const std::string quitFile = argv[4];

  CReportLog log(platform::Env::Default());
  log.OpenLog(base);
  const std::string pending = readyFile + ".tmp";
  std::ofstream(pending, std::ios::binary) << log.logPath();
  std::rename(pending.c_str(), readyFile.c_str());

  for (int poll = 0; poll < kMaxPolls && !Exists(quitFile); ++poll) platform::SleepMs(kPollMs);
  const bool wasOpen = log.IsOpen();
  log.CloseLog();
  return wasOpen ? 0 : 1;
}

}  // namespace testing
}  // namespace reportsdk
