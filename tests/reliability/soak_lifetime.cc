/*
 * Plays one host process: several threads report through the loaded library while the main thread
 * waits for the quit file. All of them write their steps to one progress file. The quit does not
 * wait for the reporting threads, so it can land among their calls; they are joined only after it.
 */
#include "soak_lifetime.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/raw_thread.h"
#include "sdk_library.h"
#include "support/child_handshake.h"

namespace reportsdk {
namespace reliability {
namespace {

// Lines from several threads, each written whole and flushed. Used by the
// host threads and the main thread; mutex_ guards the stream.
class ProgressFile {
 public:
  explicit ProgressFile(const std::string& path) : file_(std::fopen(path.c_str(), "ab")) {}
  ~ProgressFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  ProgressFile(const ProgressFile&) = delete;
  ProgressFile& operator=(const ProgressFile&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  void Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs((line + "\n").c_str(), file_);
    std::fflush(file_);
  }

 private:
  std::mutex mutex_;
  std::FILE* file_;
};

}  // namespace

int RunSoakLifetime(int argc, char** argv) {
  // Codes 2 to 4 mark a failed setup, apart from 1 for a failed quit.
  if (argc != 8) return 2;
  const std::string lifetime = argv[3];
  const int threads = std::atoi(argv[4]);
  const int perThread = std::atoi(argv[5]);
  ProgressFile progress(argv[6]);
  reportsdk_tools::SdkLibrary sdk;
  std::string error;
  if (!progress.IsOpen() || !sdk.Load(argv[2], &error)) return 3;
  if (!sdk.StartReportSDK("soakkey", "2.0", "soak")) return 4;
  progress.Write("started");

  std::vector<std::thread> hosts;
  for (int t = 0; t < threads; ++t) {
    hosts.emplace_back([&, t] {
      for (int i = 1; i <= perThread; ++i) {
        const std::string id = std::to_string(t) + " " + std::to_string(i);
        const std::string data =
            "c=" + lifetime + "&t=" + std::to_string(t) + "&i=" + std::to_string(i);
        // Written before the call, so a kill inside Report leaves a try without its took.
        progress.Write("try " + id);
        // The last argument is false for every third report: i = 3, 6 on thread 0, i = 2, 5 on
        // thread 1.
        if (sdk.Report("soak", data.data(), static_cast<uint32_t>(data.size()), (i + t) % 3 != 0)) {
          progress.Write("took " + id);
        }
        platform::SleepMs(2);
      }
    });
  }
  // Joins on its own thread, so that "reported" can be written while the main thread still waits
  // for the quit file.
  std::thread reported([&] {
    for (std::thread& host : hosts) host.join();
    progress.Write("reported");
  });
  testing::WaitForQuitFile(argv[7]);
  progress.Write("quitting");
  const bool quit = sdk.QuitReportSDK();
  progress.Write(std::string("quit ") + (quit ? "1" : "0"));
  reported.join();
  return quit ? 0 : 1;
}

}  // namespace reliability
}  // namespace reportsdk
