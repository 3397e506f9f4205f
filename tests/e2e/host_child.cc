/*
 * Runs the library in a process of its own, sends numbered reports, and keeps step with the parent
 * through a ready file and a quit file.
 */
#include "host_child.h"

#include <cstdlib>
#include <string>

#include "sdk_library.h"
#include "support/child_handshake.h"

namespace reportsdk {
namespace e2e {

int RunHostChild(int argc, char** argv) {
  if (argc != 7) return 2;
  const std::string tag = argv[3];
  const long count = std::strtol(argv[4], nullptr, 10);
  reportsdk_tools::SdkLibrary sdk;
  std::string error;
  if (!sdk.Load(argv[2], &error) || !sdk.StartReportSDK("child", "1", tag.c_str())) return 3;
  long accepted = 0;
  for (long i = 0; i < count; ++i) {
    const std::string data = "h=" + tag + "&n=" + std::to_string(i);
    if (sdk.Report("child", data.data(), static_cast<uint32_t>(data.size()), false)) ++accepted;
  }
  testing::WriteReadyFile(argv[5], std::to_string(accepted));
  testing::WaitForQuitFile(argv[6]);
  // Quitting comes first in the condition, so it happens even when some reports were refused.
  return sdk.QuitReportSDK() && accepted == count ? 0 : 1;
}

}  // namespace e2e
}  // namespace reportsdk
