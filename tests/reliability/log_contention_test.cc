// The logs when other processes are in the way: every slot held elsewhere, a
// lock file left behind by a process that was killed, a log folder that
// cannot be made, and a rotation while another process has one of the log
// files open. The SDK must go on reporting in every case and keep every line
// it manages to write.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "api/report_sdk.h"
#include "log_children.h"
#include "sdk_fixture.h"
#include "summary_lines.h"

namespace reportsdk {
namespace reliability {
namespace {

namespace fs = std::filesystem;
using test_support::CollectorAction;

constexpr uintmax_t kRotationThreshold = 20971520;

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The three lines that one start and quit leave in the report log.
void ExpectOneCycle(const std::vector<std::string>& texts) {
  ASSERT_GE(texts.size(), 3u);
  const size_t start = texts.size() - 3;
  EXPECT_EQ(texts[start], "startReportSDK");
  EXPECT_EQ(texts[start + 1].compare(0, 11, "beforeQuit\t"), 0) << texts[start + 1];
  EXPECT_EQ(texts[start + 2].compare(0, 10, "afterQuit\t"), 0) << texts[start + 2];
}

class LogContentionTest : public SdkFixture {
 protected:
  void SetUp() override {
    SdkFixture::SetUp();
    collectors_.SetDefaultAction(CollectorAction::Ok(false));
    fs::create_directories(LogFolder() + "err");
  }

  // One start, one delivered report and a quit.
  void RunCycle() {
    CReportSDK sdk(&env_);
    ASSERT_TRUE(sdk.Start("key", "1", "logs"));
    const size_t before = collectors_.TotalRequests();
    ASSERT_TRUE(sdk.Submit("contended", "n=1", false));
    ASSERT_TRUE(collectors_.WaitForTotal(before + 1, 10000));
    ASSERT_TRUE(sdk.Quit());
  }

  std::string Base() const { return LogFolder() + "report"; }
};

TEST_F(LogContentionTest, HundredSlotsHeldByOtherProcessesSendTheLogToATimestampedFile) {
  LogChild first(temp_.text());
  LogChild second(temp_.text());
  ASSERT_TRUE(first.Start(kHoldSlotsFlag, {Base(), "50"}));
  ASSERT_TRUE(second.Start(kHoldSlotsFlag, {Base(), "50"}));
  EXPECT_EQ(first.ready().substr(0, first.ready().find('\n')), Base() + ".log");
  EXPECT_NE(second.ready().find(Base() + "100.log\n"), std::string::npos) << second.ready();

  RunCycle();
  std::vector<std::string> unlocked;
  for (const std::string& name : FilesIn(LogFolder())) {
    if (std::regex_match(name, std::regex("report[0-9]{17}\\.log"))) unlocked.push_back(name);
  }
  ASSERT_EQ(unlocked.size(), 1u);
  ExpectOneCycle(LogTexts(LogFolder() + unlocked[0]));
  EXPECT_FALSE(fs::exists(Base() + "101.lock"));
  for (int n = 1; n <= 100; ++n) {
    const std::string slot = n == 1 ? Base() : Base() + std::to_string(n);
    EXPECT_TRUE(fs::exists(slot + ".lock")) << slot;
    EXPECT_EQ(fs::file_size(slot + ".log"), 0u) << "another process's log was written";
  }

  // Once the others are gone the first slot is free again.
  EXPECT_EQ(first.Quit(), 0);
  EXPECT_EQ(second.Quit(), 0);
  RunCycle();
  ExpectOneCycle(LogTexts(Base() + ".log"));
  EXPECT_FALSE(fs::exists(Base() + ".lock"));
}

// A second process gets the next slot; a slot its process gives up is taken
// again by the next one, and no lock file outlives its holder.
TEST_F(LogContentionTest, AnotherProcessGetsTheNextSlotAndAFreedSlotIsReused) {
  const auto startHolder = [&](LogChild& child) {
    EXPECT_TRUE(child.Start(kHoldSlotsFlag, {Base(), "1"}));
    return child.ready();
  };
  LogChild first(temp_.text());
  LogChild second(temp_.text());
  LogChild third(temp_.text());
  ASSERT_EQ(startHolder(first), Base() + ".log\n");
  ASSERT_EQ(startHolder(second), Base() + "2.log\n");
  EXPECT_TRUE(fs::exists(Base() + ".lock"));
  EXPECT_TRUE(fs::exists(Base() + "2.lock"));

  EXPECT_EQ(first.Quit(), 0);
  EXPECT_FALSE(fs::exists(Base() + ".lock"));

  EXPECT_EQ(startHolder(third), Base() + ".log\n");
  EXPECT_EQ(second.Quit(), 0);
  EXPECT_EQ(third.Quit(), 0);
  EXPECT_FALSE(fs::exists(Base() + ".lock"));
  EXPECT_FALSE(fs::exists(Base() + "2.lock"));
}

TEST_F(LogContentionTest, LockFileLeftByAKilledProcessIsReused) {
  LogChild killed(temp_.text());
  ASSERT_TRUE(killed.Start(kVanishFlag, {Base()}, false));
  killed.Wait();
  EXPECT_EQ(killed.ready(), Base() + ".log");
  ASSERT_TRUE(fs::exists(Base() + ".lock"));

  RunCycle();
  const std::vector<std::string> texts = LogTexts(Base() + ".log");
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "written by a process that was killed");
  // The empty line that separates runs has no stamp.
  EXPECT_EQ(texts[1], "");
  ExpectOneCycle(texts);
  EXPECT_FALSE(fs::exists(Base() + ".lock"));
  EXPECT_FALSE(fs::exists(Base() + "2.log"));
}

// A host that starts a child process with inherited handles while the SDK
// holds both logs and a kept-alive connection: after the quit the slot is
// free although the child still runs, so the next start gets report.log
// again and the lock files are gone.
TEST_F(LogContentionTest, ChildStartedWithInheritedHandlesDoesNotKeepTheSlot) {
  LogChild child(temp_.text());
  {
    // A failed first attempt opens the error log too; the retry succeeds and
    // keeps its connection.
    collectors_.primary().Enqueue(CollectorAction::Status(500, "Internal Server Error"));
    collectors_.primary().Enqueue(CollectorAction::Ok(true));
    CReportSDK sdk(&env_);
    ASSERT_TRUE(sdk.Start("key", "1", "inherit"));
    const size_t before = collectors_.TotalRequests();
    ASSERT_TRUE(sdk.Submit("inherited", "n=1", true));
    ASSERT_TRUE(collectors_.WaitForTotal(before + 2, 10000));
    ASSERT_TRUE(fs::exists(Base() + ".lock"));
    ASSERT_TRUE(fs::exists(LogFolder() + "err/report_err.lock"));
    ASSERT_TRUE(child.Start(kIdleFlag, {}, true, true));
    ASSERT_TRUE(sdk.Quit());
  }
  EXPECT_FALSE(fs::exists(Base() + ".lock"));
  EXPECT_FALSE(fs::exists(LogFolder() + "err/report_err.lock"));

  RunCycle();
  ExpectOneCycle(LogTexts(Base() + ".log"));
  EXPECT_FALSE(fs::exists(Base() + "2.log"));
  EXPECT_FALSE(fs::exists(Base() + ".lock"));
  EXPECT_EQ(child.Quit(), 0);
}

TEST_F(LogContentionTest, LogFolderThatCannotBeMadeCostsTheLinesAndNothingElse) {
  struct Case {
    const char* blocker;  // a file where the logs need a folder, below the app-data folder
    bool reportLogWritten;
  };
  const Case cases[] = {
      {"larkvale", false},
      {"larkvale/zeb/log/reportsdk", false},
      {"larkvale/zeb/log/reportsdk/err", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocker);
    testing::TempDir appData;
    env_.appDataFolder = appData.text();
    const fs::path blocker = appData.path() / c.blocker;
    fs::create_directories(blocker.parent_path());
    std::ofstream(blocker).put('x');

    // A failed first attempt makes the worker write to the error log too.
    collectors_.primary().Enqueue(CollectorAction::Status(500, "Internal Server Error"));
    const size_t before = collectors_.TotalRequests();
    {
      CReportSDK sdk(&env_);
      ASSERT_TRUE(sdk.Start("key", "1", "blocked"));
      ASSERT_TRUE(sdk.Submit("blocked", "n=1", false));
      ASSERT_TRUE(collectors_.WaitForTotal(before + 2, 10000));
      ASSERT_TRUE(sdk.Quit());
      EXPECT_TRUE(sdk.Start("key", "1", "again"));
      EXPECT_TRUE(sdk.Quit());
    }
    const std::string folder = appData.text() + "/larkvale/zeb/log/reportsdk/";
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(appData.path())) {
      if (entry.is_regular_file() && entry.path() != blocker) {
        written.push_back(entry.path().filename().string());
      }
    }
    if (c.reportLogWritten) {
      EXPECT_EQ(written, std::vector<std::string>{"report.log"});
      // The two starts' lines, the empty line between them, and one line
      // that tells the error log's failed open, with the system's error code.
      const std::vector<std::string> lines = LogTexts(folder + "report.log");
      EXPECT_EQ(lines.size(), 8u);
      const std::string told = "logOpen\t" + folder + "err/report_err";
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [&told](const std::string& line) {
                                return line.compare(0, told.size(), told) == 0 &&
                                       line.find("\tfailed:") != std::string::npos;
                              }),
                1);
    } else {
      EXPECT_TRUE(written.empty()) << written.size() << " files, first " << written.front();
    }
  }
}

// What holds the logs open while a start finds report.log past 20 MiB.
struct RotationCase {
  const char* name;
  const char* heldFile;  // opened by another process; empty for none
  bool renameFails;      // the Env refuses every rename
};

// The fake whose renames can be made to fail; set before the SDK starts.
class FailingRenameEnv : public testing::FakeEnv {
 public:
  bool failRename = false;
  int RenameFile(const std::string& from, const std::string& to) override {
    return failRename ? -1 : FakeEnv::RenameFile(from, to);
  }
};

constexpr char kEarlierFirstLine[] = "first line of the earlier run\r\n";
constexpr char kEarlierLastLine[] = "last line of the earlier run\r\n";

// The earlier run's log: a first and a last line with padding between, one
// byte past the rotation threshold.
void WriteOversizedLog(const std::string& path) {
  std::ofstream(path, std::ios::binary) << kEarlierFirstLine;
  fs::resize_file(path, kRotationThreshold + 1 - (sizeof kEarlierLastLine - 1));
  std::ofstream(path, std::ios::binary | std::ios::app) << kEarlierLastLine;
}

std::string BytesAt(const std::string& path, uintmax_t offset, size_t count) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  file.read(&bytes[0], static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(file.gcount()));
  return bytes;
}

// Whether the file begins with the earlier run, whole.
bool StartsWithEarlierRun(const std::string& path) {
  const size_t lastSize = sizeof kEarlierLastLine - 1;
  return BytesAt(path, 0, sizeof kEarlierFirstLine - 1) == kEarlierFirstLine &&
         BytesAt(path, kRotationThreshold + 1 - lastSize, lastSize) == kEarlierLastLine;
}

TEST_F(LogContentionTest, RotationWhileAnotherProcessHasALogOpenLosesNoLine) {
  const RotationCase cases[] = {
      {"the rename fails", "", true},
      {"the older generation is open elsewhere", "report.old.log", false},
      {"the current log is open elsewhere", "report.log", false},
  };
  collectors_.Stop();
  for (const RotationCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir appData;
    FailingRenameEnv env;
    env.appDataFolder = appData.text();
    env.failRename = c.renameFails;
    const std::string folder = appData.text() + "/larkvale/zeb/log/reportsdk/";
    fs::create_directories(folder);
    WriteOversizedLog(folder + "report.log");
    std::ofstream(folder + "report.old.log", std::ios::binary) << "older generation\r\n";

    LogChild holder(temp_.text());
    if (c.heldFile[0] != '\0') {
      ASSERT_TRUE(holder.Start(kHoldFileFlag, {folder + c.heldFile}));
      ASSERT_EQ(holder.ready(), "open");
    }
    {
      CReportSDK sdk(&env);
      ASSERT_TRUE(sdk.Start("key", "1", "rotation"));
      ASSERT_TRUE(sdk.Quit());
    }
    holder.Quit();

    // Either the earlier run became the older generation and the log starts
    // afresh, or the rotation could not happen and the log goes on after the
    // earlier run, an empty line between; either way nothing is lost.
    const uintmax_t size = fs::file_size(folder + "report.log");
    const bool rotated = size < kRotationThreshold;
    if (rotated) {
      EXPECT_FALSE(c.renameFails);
      ExpectOneCycle(LogTexts(folder + "report.log"));
      EXPECT_EQ(LogTexts(folder + "report.log").size(), 3u);
      EXPECT_EQ(fs::file_size(folder + "report.old.log"), kRotationThreshold + 1);
      EXPECT_TRUE(StartsWithEarlierRun(folder + "report.old.log"));
    } else {
      EXPECT_TRUE(StartsWithEarlierRun(folder + "report.log"));
      const std::string added =
          BytesAt(folder + "report.log", kRotationThreshold + 1, static_cast<size_t>(size));
      const std::vector<std::string> texts = TextsOf(added);
      ASSERT_EQ(texts.size(), 4u);
      EXPECT_EQ(texts[0], "");
      ExpectOneCycle(texts);
    }
    // No timestamped file and no lock file stay behind.
    EXPECT_EQ(FilesIn(folder).size(), fs::exists(folder + "report.old.log") ? 2u : 1u);
    std::printf("rotation while %s: %s\n", c.name, rotated ? "rotated" : "kept appending");
  }
}

}  // namespace
}  // namespace reliability
}  // namespace reportsdk
