/*
 * Exercises the report center against a fake environment that supplies a fixed clock, numbered
 * GUIDs and a temporary application data folder, and then checks the exact bytes left in the real
 * log files. A test usually builds a center in an inner block, writes through it, and reads the
 * logs once the block has destroyed it. Two environment subclasses extend the fake: one counts
 * file operations, the other injects open and write failures by path. Clock and GUID sequence
 * belong to the environment, not to the center, so the expected text depends on the order of the
 * error lines written during a test.
 */
#include "center/report_center.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace {

using testing::CountingGuidText;
using testing::FakeEnv;
using testing::TempDir;

// Must agree with the local time set in the fixture: 2024, 3, 5, 7, 8, 9, 10 gives this text, with
// the milliseconds padded to three digits.
constexpr const char* kStamp = "2024/03/05 07:08:09.010\t";

// Counts every call that could create, change or delete a file.
class FileWatchingEnv : public FakeEnv {
 public:
  // Raised before the call is forwarded, so an attempt that fails is counted too.
  int fileCalls = 0;
  uint32_t MakeDirectory(const std::string& path) override {
    ++fileCalls;
    return FakeEnv::MakeDirectory(path);
  }
  std::FILE* OpenSharedFile(const std::string& path, const char* mode,
                            platform::ShareMode share) override {
    ++fileCalls;
    return FakeEnv::OpenSharedFile(path, mode, share);
  }
  int RenameFile(const std::string& from, const std::string& to) override {
    ++fileCalls;
    return FakeEnv::RenameFile(from, to);
  }
  int RemoveFile(const std::string& path) override {
    ++fileCalls;
    return FakeEnv::RemoveFile(path);
  }
};

// Binary mode keeps the "\r\n" endings that the tests compare. A missing file reads as an empty
// string, so a test that expects text fails on the comparison.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool IsEmptyDirectory(const std::filesystem::path& path) {
  return std::filesystem::is_directory(path) && std::filesystem::is_empty(path);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own folder, a file
// call count of zero and an unused GUID sequence.
class CReportCenterTest : public ::testing::Test {
 protected:
  CReportCenterTest() {
    env_.appDataFolder = temp_.text();
    env_.localTime = platform::LocalTime{2024, 3, 5, 7, 8, 9, 10};
    env_.countingGuids = true;
  }

  // Spelled out here instead of asking the center, so that a wrong log directory shows up as a
  // missing file.
  std::filesystem::path LogFolder() const {
    return temp_.path() / "larkvale" / "zeb" / "log" / "reportsdk";
  }

  TempDir temp_;
  FileWatchingEnv env_;
};

TEST_F(CReportCenterTest, NewCenterHasZeroCountersDefaultPolicyAndNoContext) {
  CReportCenter center(&env_);
  for (int counter = 0; counter < kStatCounterCount; ++counter) {
    EXPECT_EQ(center.GetStats().Get(StatCounter(counter)), 0u);
  }
  EXPECT_EQ(center.GetPolicy().GetKeepAliveTimeoutMs(), 60000u);
  EXPECT_EQ(center.GetContext(), nullptr);
  EXPECT_EQ(center.GetEnv(), &env_);
  EXPECT_EQ(center.GetLogDirectory(), temp_.text() + "/larkvale/zeb/log/reportsdk/");
}

TEST_F(CReportCenterTest, CenterWhoseLogsWereNeverWrittenTouchesNoFile) {
  { CReportCenter center(&env_); }
  // The center is already destroyed here, so the check covers its destructor as well as its
  // constructor.
  EXPECT_EQ(env_.fileCalls, 0);
  EXPECT_TRUE(IsEmptyDirectory(temp_.path()));
}

TEST_F(CReportCenterTest, FirstWritesCreateTheFolderChainAndLockedLogs) {
  {
    CReportCenter center(&env_);
    center.WriteReportLog("startReportSDK");
    center.WriteErrorLog("http:3\t0\t[GET][1]host/c.gif");
    center.WriteErrorLog("second");

    // The lock files are checked while the center is alive; after the block they must be gone
    // while the log itself stays.
    EXPECT_TRUE(std::filesystem::exists(LogFolder() / "report.lock"));
    EXPECT_TRUE(std::filesystem::exists(LogFolder() / "err" / "report_err.lock"));
    // Report lines carry only the stamp, whereas error lines have a GUID between stamp and text.
    EXPECT_EQ(ReadFile(LogFolder() / "report.log"), std::string(kStamp) + "startReportSDK\r\n");
    // The error lines took GUIDs 1 and 2, in order.
    EXPECT_EQ(ReadFile(LogFolder() / "err" / "report_err.log"),
              std::string(kStamp) + CountingGuidText(1) + "\thttp:3\t0\t[GET][1]host/c.gif\r\n" +
                  kStamp + CountingGuidText(2) + "\tsecond\r\n");
  }
  EXPECT_FALSE(std::filesystem::exists(LogFolder() / "report.lock"));
  EXPECT_FALSE(std::filesystem::exists(LogFolder() / "err" / "report_err.lock"));
  EXPECT_TRUE(std::filesystem::exists(LogFolder() / "report.log"));
}

TEST_F(CReportCenterTest, RealClockStampsHaveTheLineFormat) {
  env_.localTime.reset();
  {
    CReportCenter center(&env_);
    center.WriteReportLog("startReportSDK");
  }
  // regex_match has to cover the whole file, so a second line or any stray byte fails the test.
  const std::regex line(
      "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\tstartReportSDK\r\n");
  const std::string text = ReadFile(LogFolder() / "report.log");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(CReportCenterTest, SecondCenterReopensTheLogsAfterAnEmptyLine) {
  for (int cycle = 0; cycle < 2; ++cycle) {
    CReportCenter center(&env_);
    // The counters belong to a center: the increment made in the first cycle must not be visible
    // in the second.
    EXPECT_EQ(center.GetStats().Get(kFirstReport), 0u);
    center.GetStats().Increment(kFirstReport);
    center.WriteReportLog("startReportSDK");
    center.WriteErrorLog("failure");
  }
  const std::string reportLine = std::string(kStamp) + "startReportSDK\r\n";
  EXPECT_EQ(ReadFile(LogFolder() / "report.log"), reportLine + "\r\n" + reportLine);
  // Both centers share env_, so the GUIDs run on from 1 to 2 across the reopening.
  EXPECT_EQ(ReadFile(LogFolder() / "err" / "report_err.log"),
            std::string(kStamp) + CountingGuidText(1) + "\tfailure\r\n\r\n" + kStamp +
                CountingGuidText(2) + "\tfailure\r\n");
}

// Switches the current directory for one test and back.
class CurrentDirectory {
 public:
  // The initializer saves the old directory before the body changes it; the destructor depends on
  // that order.
  explicit CurrentDirectory(const std::filesystem::path& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~CurrentDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST_F(CReportCenterTest, WithoutAnAppDataFolderTheLogsGoBelowTheCurrentDirectory) {
  env_.appDataFolder.reset();
  env_.noAppData = true;
  {
    // Declared before the center, so it is destroyed after it. The center's relative paths
    // therefore resolve inside the temporary folder until its destructor has finished.
    CurrentDirectory inTemp(temp_.path());
    CReportCenter center(&env_);
    EXPECT_EQ(center.GetLogDirectory(), "");
    center.WriteReportLog("startReportSDK");
    center.WriteErrorLog("failure");
  }
  EXPECT_EQ(ReadFile(temp_.path() / "log" / "report.log"),
            std::string(kStamp) + "startReportSDK\r\n");
  EXPECT_EQ(ReadFile(temp_.path() / "log" / "err" / "report_err.log"),
            std::string(kStamp) + CountingGuidText(1) + "\tfailure\r\n");
}

TEST_F(CReportCenterTest, EmptyAppDataFolderCountsAsNone) {
  env_.appDataFolder = "";
  CReportCenter center(&env_);
  EXPECT_EQ(center.GetLogDirectory(), "");
}

TEST_F(CReportCenterTest, FailedOpenDropsTheLineAndTheNextWriteTriesAgain) {
  // A file where the log folder should be makes every open fail.
  std::filesystem::create_directories(LogFolder().parent_path());
  // The temporary stream closes at the end of this statement, so the blocking file is complete
  // before the center runs.
  std::ofstream(LogFolder()).put('x');
  {
    CReportCenter center(&env_);
    center.WriteReportLog("lost");
    // With the obstacle gone, the same center must create the folder and open the log on its next
    // write; "lost" is not written later.
    std::filesystem::remove(LogFolder());
    center.WriteReportLog("kept");
  }
  EXPECT_EQ(ReadFile(LogFolder() / "report.log"), std::string(kStamp) + "kept\r\n");
}

// Fails the opens of the files whose path holds failOpens and the writes to
// those whose path holds failWrites, with the system error code given.
class FailingFileEnv : public FakeEnv {
 public:
  std::string failOpens;
  std::string failWrites;
  uint32_t error = 0;

  std::FILE* OpenSharedFile(const std::string& path, const char* mode,
                            platform::ShareMode share) override {
    // The empty check is needed because find("") matches at position 0, which would make every
    // open fail.
    if (!failOpens.empty() && path.find(failOpens) != std::string::npos) {
      lastError_ = error;
      return nullptr;
    }
    std::FILE* stream = FakeEnv::OpenSharedFile(path, mode, share);
    // Appends receive only the stream, so its path is remembered here for matching against
    // failWrites. A reused stream address simply gets its new path.
    paths_[stream] = path;
    return stream;
  }
  bool AppendToStreamFile(std::FILE* stream, const char* bytes, size_t length) override {
    if (!failWrites.empty() && paths_[stream].find(failWrites) != std::string::npos) {
      lastError_ = error;
      return false;
    }
    return FakeEnv::AppendToStreamFile(stream, bytes, length);
  }
  // Holds the last injected error and is not cleared by a success, so it has meaning only straight
  // after a failed call.
  uint32_t LastFileError() override { return lastError_; }

 private:
  std::map<std::FILE*, std::string> paths_;
  uint32_t lastError_ = 0;
};

// The base constructor has already run, so failing_ can copy its folder and clock, and LogFolder()
// points at the files of both environments.
class CReportCenterFailureTest : public CReportCenterTest {
 protected:
  CReportCenterFailureTest() {
    failing_.appDataFolder = temp_.text();
    failing_.localTime = *env_.localTime.get();
    failing_.countingGuids = true;
  }
  FailingFileEnv failing_;
};

TEST_F(CReportCenterFailureTest, FailedWritesAreToldInTheOtherLogOnceUntilTheLogWorks) {
  failing_.error = platform::kErrorDiskFull;
  std::string reportLogPath;
  {
    CReportCenter center(&failing_);
    reportLogPath = center.GetLogDirectory() + "report.log";
    // Does not match "report_err.log", so the error log stays writable and can take the notices.
    failing_.failWrites = "report.log";
    center.WriteReportLog("lost 1");
    center.WriteReportLog("lost 2");
    failing_.failWrites.clear();
    center.WriteReportLog("kept");
    failing_.failWrites = "report.log";
    center.WriteReportLog("lost 3");
  }
  EXPECT_EQ(ReadFile(LogFolder() / "report.log"), std::string(kStamp) + "kept\r\n");
  const std::string told = "\tlogWrite\t" + reportLogPath + "\tfailed:112\r\n";
  // "lost 1" is told with GUID 1 and "lost 2" stays silent. The successful "kept" ends that run of
  // failures, so "lost 3" is told again, with GUID 2.
  EXPECT_EQ(ReadFile(LogFolder() / "err" / "report_err.log"),
            kStamp + CountingGuidText(1) + told + kStamp + CountingGuidText(2) + told);
}

TEST_F(CReportCenterFailureTest, AnErrorLogThatCannotBeOpenedIsToldInTheReportLog) {
  failing_.error = 5;  // ERROR_ACCESS_DENIED
  // Matches the usual error log name and the time-stamped one below, so both opens fail.
  failing_.failOpens = "report_err";
  std::string unlockedPath;
  {
    CReportCenter center(&failing_);
    // The name holds the fixture's time without separators: 2024 03 05 07 08 09 010.
    unlockedPath = center.GetLogDirectory() + "err/report_err20240305070809010.log";
    center.WriteErrorLog("http:9\t0\t[GET][1]host/c.gif");
    center.WriteErrorLog("http:9\t0\t[GET][1]host/c.gif");
    center.WriteReportLog("beforeQuit");
  }
  // Two failed error writes leave a single notice, and it names the time-stamped path.
  EXPECT_EQ(ReadFile(LogFolder() / "report.log"),
            std::string(kStamp) + "logOpen\t" + unlockedPath + "\tfailed:5\r\n" + kStamp +
                "beforeQuit\r\n");
}

TEST_F(CReportCenterTest, LinesFromSeveralThreadsNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  {
    CReportCenter center(&env_);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The loop variable is captured by value because it changes while the threads run; the
      // center is shared by reference.
      threads.emplace_back([&center, t] {
        const std::string text = "thread" + std::to_string(t) + "\t" + std::string(200, 'a' + t);
        for (int i = 0; i < kLines; ++i) center.WriteReportLog(text);
      });
    }
    // Joining inside the block keeps the center alive until the last write has returned.
    for (std::thread& thread : threads) thread.join();
  }
  std::istringstream lines(ReadFile(LogFolder() / "report.log"));
  // One letter plus 199 repeats of it makes the 200 written, so a line mixed from two threads
  // cannot match. getline removes the "\n" and leaves the "\r".
  const std::regex form(std::string(kStamp) + "thread([0-3])\t([a-d])\\2{199}\r");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(std::regex_match(line, form)) << line;
  }
  // 4 threads with 50 lines each must give 200 lines, which also catches lost ones.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace reportsdk
