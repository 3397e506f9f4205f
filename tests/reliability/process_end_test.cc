// A host may end its process while the library is started and threads are
// inside it, inside the C runtime's clock or inside a log write. On Windows
// the system ends those threads wherever they are, holding whatever lock they
// held, before the library's teardown runs; under Wine a teardown that waits
// for such a lock never ends. Each case runs a host as a child process many
// times (it is a race) and checks that every run ends within a second (on a
// slow machine a multiple of it, see support/test_time.h), with
// the exit code its main returned, and that what reached the report log is
// whole. Natively the same hosts check that the teardown at exit leaves the
// library usable for threads and static destructors that still call it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "exit_host.h"
#include "library_fixture.h"
#include "logging/timestamps.h"
#include "platform/env.h"
#include "summary_lines.h"
#include "support/handshake_child.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace reportsdk {
namespace reliability {
namespace {

using Clock = std::chrono::steady_clock;
using test_support::CollectorAction;

constexpr uint32_t kEndLimitMs = 1000;
// A host still running this long after its main returned hangs.
constexpr uint32_t kHangLimitMs = 10000;
constexpr int kParallelRuns = 5;

// What the report logs show after all runs of a case.
enum class Summaries {
  kEveryRun,      // one "afterQuit" line per run: nothing the teardown needs is held
  kWhenFree,      // at most one "afterQuit" line per run: skipped while a lock was held
  kQuitsOfEachRun  // the two lines of a quit per run, from the host's own quit
};

struct ExitCase {
  const char* name;
  const char* host;
  int runs;
  bool failingCollector;
  Summaries summaries;
};

const ExitCase kExitCases[] = {
    {"ThreadsInsideReport", kExitWhileReporting, 50, false, Summaries::kWhenFree},
    {"WorkerInsideALogWrite", kExitWhileLogging, 50, true, Summaries::kWhenFree},
    {"ThreadsInsideTheClock", kExitWhileReadingTime, 50, false, Summaries::kEveryRun},
    {"StaticCallersAfterAQuit", kExitWithStaticCallersAfterQuit, 10, false,
     Summaries::kQuitsOfEachRun},
    {"StaticCallersWhileStarted", kExitWithStaticCallersWhileStarted, 10, false,
     Summaries::kQuitsOfEachRun},
};

struct RunResult {
  bool ready = false;  // the host got as far as returning from main
  std::string failure;  // why it did not
  bool ended = false;  // and its process ended within kHangLimitMs
  int exitCode = -1;
  int64_t endMs = -1;  // from the ready file to the end of the process
};

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs on a thread of its own, so it only records what it saw; the test
// thread asserts. A host that ends right after its ready file is ready too:
// that is the common case, where its end takes no time at all.
RunResult RunHost(const ExitCase& c, int run, const std::string& folder,
                  const std::string& library) {
  RunResult result;
  testing::HandshakeChild child(folder);
  if (!child.Launch({kExitHostFlag, c.host, library, child.readyFile(),
                     std::to_string(run * 7919)})) {
    result.failure = "the host did not start: " + child.startError();
    return result;
  }
  const ::testing::AssertionResult ready = child.WaitReady();
  result.exitCode = child.exitCode();
  if (!ready) {
    result.failure = ready.message();
    child.Kill();
    return result;
  }
  result.ready = true;
  const Clock::time_point leaving = Clock::now();
  result.ended = child.WaitFor(testing::ScaledMs(kHangLimitMs), &result.exitCode);
  result.endMs = MsSince(leaving);
  if (!result.ended) child.Kill();
  return result;
}

struct LogCounts {
  int starts = 0;
  int beforeQuits = 0;
  int afterQuits = 0;
  int errorLines = 0;
};

// Logs of every slot: report.log, report2.log, ... in folder.
std::vector<std::filesystem::path> LogsIn(const std::string& folder, const std::string& base) {
  std::vector<std::filesystem::path> logs;
  if (!std::filesystem::is_directory(folder)) return logs;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, base.size(), base) == 0 && entry.path().extension() == ".log") {
      logs.push_back(entry.path());
    }
  }
  return logs;
}

// Every report log of every slot; each line must carry a stamp between the
// two given ones.
LogCounts CountReportLogLines(const std::string& firstStamp, const std::string& lastStamp) {
  LogCounts counts;
  for (const std::filesystem::path& log : LogsIn(e2e::LogFolder(), "report")) {
    const std::string name = log.filename().string();
    std::vector<std::string> lines;
    EXPECT_TRUE(e2e::ReadLines(log.string(), &lines)) << name;
    for (const std::string& line : lines) {
      if (line.empty()) continue;
      const std::string text = e2e::WithoutStamp(line);
      EXPECT_FALSE(text.empty()) << name << ": " << line;
      const std::string stamp = line.substr(0, line.size() - text.size());
      EXPECT_GE(stamp, firstStamp) << name << ": " << line;
      EXPECT_LE(stamp, lastStamp) << name << ": " << line;
      if (text == "startReportSDK") ++counts.starts;
      if (text.compare(0, 11, "beforeQuit\t") == 0) ++counts.beforeQuits;
      if (text.compare(0, 10, "afterQuit\t") == 0) ++counts.afterQuits;
    }
    // Every summary line has its whole form.
    ReadSummaries(log.string());
  }
  for (const std::filesystem::path& log : LogsIn(e2e::LogFolder() + "err", "report_err")) {
    std::vector<std::string> lines;
    EXPECT_TRUE(e2e::ReadLines(log.string(), &lines));
    counts.errorLines += static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [](const std::string& line) { return !line.empty(); }));
  }
  return counts;
}

class ProcessEndTest : public LibraryFixture, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ProcessEndTest, HostThatEndsWhileBusyEndsWithinASecondInEveryRun) {
  const ExitCase& c = GetParam();
  collectors_->SetDefaultAction(c.failingCollector
                                    ? CollectorAction::Status(503, "Service Unavailable")
                                    : CollectorAction::Ok(false));
  std::filesystem::remove_all(e2e::LogFolder());
  testing::TempDir temp;
  ASSERT_TRUE(temp.valid());
  // Stamps have a fixed width, so their text order is their time order; the
  // stamp of the second before is the earliest any line may carry.
  const std::string firstStamp = LineTimestamp(platform::Env::Default()).substr(0, 19);

  std::vector<RunResult> results(static_cast<size_t>(c.runs));
  const std::string library = LibraryPath();
  for (int first = 0; first < c.runs; first += kParallelRuns) {
    std::vector<std::thread> batch;
    for (int run = first; run < std::min(first + kParallelRuns, c.runs); ++run) {
      batch.emplace_back([&, run] { results[run] = RunHost(c, run, temp.text(), library); });
    }
    for (std::thread& thread : batch) thread.join();
  }
  const std::string lastStamp = LineTimestamp(platform::Env::Default());

  int64_t slowest = 0;
  for (int run = 0; run < c.runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const RunResult& result = results[run];
    ASSERT_TRUE(result.ready) << result.failure;
    EXPECT_TRUE(result.ended) << "still running " << testing::ScaledMs(kHangLimitMs)
                              << " ms after main returned";
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_LT(result.endMs, testing::ScaledMs(kEndLimitMs));
    slowest = std::max(slowest, result.endMs);
  }

  const LogCounts counts = CountReportLogLines(firstStamp, lastStamp);
  std::cout << c.name << ": " << c.runs << " runs, the slowest ended " << slowest
            << " ms after main returned; " << counts.afterQuits << " afterQuit lines, "
            << counts.errorLines << " error lines\n";
  EXPECT_EQ(counts.starts, c.runs);
  // The worker was busy writing error lines when the hosts ended.
  if (c.failingCollector) {
    EXPECT_GT(counts.errorLines, c.runs);
  }
  switch (c.summaries) {
    case Summaries::kEveryRun:
      EXPECT_EQ(counts.beforeQuits, 0);
      EXPECT_EQ(counts.afterQuits, c.runs);
      break;
    case Summaries::kWhenFree:
      EXPECT_EQ(counts.beforeQuits, 0);
      EXPECT_LE(counts.afterQuits, c.runs);
      break;
    case Summaries::kQuitsOfEachRun:
      EXPECT_EQ(counts.beforeQuits, c.runs);
      EXPECT_GE(counts.afterQuits, c.runs);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessEndTest, ::testing::ValuesIn(kExitCases),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace reliability
}  // namespace reportsdk
