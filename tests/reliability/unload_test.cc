// A host may unload the library once QuitReportSDK has returned. Nothing of
// the library may still run then, not even the last instructions of a thread
// that has already said it is done. Busy CPUs make such a straggler likely,
// and a pause after each unload lets it run into the unmapped code before
// the next load maps the library again.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "library_fixture.h"
#include "platform/raw_thread.h"

namespace reportsdk {
namespace reliability {
namespace {

using test_support::CollectorAction;

constexpr int kCycles = 60;

class UnloadTest : public LibraryFixture {};

TEST_F(UnloadTest, LibraryUnloadedRightAfterItsQuitLeavesNothingRunning) {
  collectors_->SetDefaultAction(CollectorAction::Ok(false));
  std::atomic<bool> done{false};
  std::vector<std::thread> busy;
  const unsigned cpus = std::thread::hardware_concurrency();
  for (unsigned i = 0; i < (cpus > 1 ? cpus : 2); ++i) {
    busy.emplace_back([&done] {
      volatile unsigned spin = 0;
      while (!done) spin = spin + 1;
    });
  }
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    std::string error;
    ASSERT_TRUE(sdk_.Load(LibraryPath(), &error)) << error;
    ASSERT_TRUE(sdk_.StartReportSDK("key", "1", "unload"));
    ASSERT_TRUE(Send("unload", "n=" + std::to_string(cycle), cycle % 2 == 0));
    ASSERT_TRUE(sdk_.QuitReportSDK());
    sdk_.Unload();
    platform::SleepMs(20);
  }
  done = true;
  for (std::thread& thread : busy) thread.join();
  EXPECT_EQ(collectors_->TotalRequests(), static_cast<size_t>(kCycles));
}

}  // namespace
}  // namespace reliability
}  // namespace reportsdk
