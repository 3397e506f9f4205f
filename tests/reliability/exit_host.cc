#include "exit_host.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "e2e_support.h"
#include "platform/raw_thread.h"
#include "sdk_library.h"
#include "support/child_handshake.h"
#include "support/test_time.h"

namespace reportsdk {
namespace reliability {
namespace {

using reportsdk_tools::SdkLibrary;

// Never unloaded: the host ends with the library loaded. Set before any
// thread of the host starts.
SdkLibrary* library = nullptr;

bool Send(const std::string& act, const std::string& data) {
  return library->Report(act.c_str(), data.data(), static_cast<uint32_t>(data.size()), true);
}

unsigned REPORTSDK_THREAD_CALL ReportWithoutPause(void*) {
  for (uint32_t n = 0;; ++n) Send("busy", "n=" + std::to_string(n));
}

unsigned REPORTSDK_THREAD_CALL ReadTimeWithoutPause(void*) {
  volatile int sink = 0;
  for (;;) {
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    if (local != nullptr) sink = sink + local->tm_sec;
  }
}

// The threads are never waited for: the process ends under them. They are
// the library's own kind of thread, so that no C++ runtime thread state is
// left behind for the runtime to clean up at exit.
void StartThreads(platform::ThreadProc proc, int count) {
  for (int i = 0; i < count; ++i) {
    platform::CloseThreadHandle(platform::BeginThread(proc, nullptr, nullptr));
  }
}

// The bytes of the error logs, which the runs of a batch share.
uintmax_t ErrorLogBytes() {
  std::error_code error;
  uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(e2e::LogFolder() + "err", error)) {
    const uintmax_t size = entry.file_size(error);
    if (!error) bytes += size;
  }
  return bytes;
}

// Until an error line more has been written, or a few seconds: the worker's
// first attempt may wait up to a second for the system's proxy lookup
// (WPAD under Wine), and the host is to end while the worker writes.
void WaitForAnErrorLine() {
  const uintmax_t before = ErrorLogBytes();
  for (uint32_t waited = 0; waited < testing::ScaledMs(5000) && ErrorLogBytes() <= before;
       waited += 5) {
    platform::SleepMs(5);
  }
}

// Calls the exports from a static destructor, as a host's global object
// might; armed only in the child.
class StaticCaller {
 public:
  ~StaticCaller() {
    if (!armed_) return;
    Send("static", "from=destructor");
    library->QuitReportSDK();
  }
  void Arm() { armed_ = true; }

 private:
  bool armed_ = false;
};

// Made before main, so destroyed after the library's own clean-up at exit.
StaticCaller callerMadeBeforeTheLibrary;

}  // namespace

int RunExitHost(int argc, char** argv) {
  if (argc < 6 || std::string(argv[1]) != kExitHostFlag) return -1;
  const std::string hostCase = argv[2];
  const std::string readyFile = argv[4];
  const uint32_t seed = static_cast<uint32_t>(std::stoul(argv[5]));

  library = new SdkLibrary();
  std::string error;
  if (!library->Load(argv[3], &error)) return 2;
  if (!library->StartReportSDK("exit", "1", hostCase.c_str())) return 3;
  for (int i = 0; i < 3; ++i) Send("first", "n=" + std::to_string(i));

  if (hostCase == kExitWhileReporting) {
    StartThreads(&ReportWithoutPause, 3);
  } else if (hostCase == kExitWhileLogging) {
    for (int i = 0; i < 200; ++i) Send("failing", "n=" + std::to_string(i));
    WaitForAnErrorLine();
  } else if (hostCase == kExitWhileReadingTime) {
    // One is enough to be inside the clock almost always, and more would
    // share localtime's buffer.
    StartThreads(&ReadTimeWithoutPause, 1);
  } else if (hostCase == kExitWithStaticCallersAfterQuit ||
             hostCase == kExitWithStaticCallersWhileStarted) {
    // Made after the library's first call, so destroyed before its clean-up.
    static StaticCaller callerMadeAfterTheLibrary;
    callerMadeAfterTheLibrary.Arm();
    callerMadeBeforeTheLibrary.Arm();
    if (hostCase == kExitWithStaticCallersAfterQuit) {
      StartThreads(&ReportWithoutPause, 1);
      if (!library->QuitReportSDK()) return 4;
    }
  } else {
    return 5;
  }

  // A different moment of each run within its threads' loops.
  platform::SleepMs(20 + seed % 40);
  testing::WriteReadyFile(readyFile, "leaving");
  return 0;
}

}  // namespace reliability
}  // namespace reportsdk
