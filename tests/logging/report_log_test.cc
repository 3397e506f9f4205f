#include "logging/report_log.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace {

using testing::FakeEnv;
using testing::TempDir;

constexpr const char* kStamp = "2024/03/05 07:08:09.010\t";
constexpr uintmax_t kRotationThreshold = 20971520;

// Fails the calls a test names; everything else reaches the real files.
// beforeRemove, when set, runs once at the next removal, just before it, so a
// test can put another process's step there.
class FaultyFileEnv : public FakeEnv {
 public:
  bool failRename = false;
  bool failTruncatingOpen = false;
  int renames = 0;
  std::function<void()> beforeRemove;
  int RemoveFile(const std::string& path) override {
    if (beforeRemove) {
      const std::function<void()> step = std::move(beforeRemove);
      beforeRemove = nullptr;
      step();
    }
    return FakeEnv::RemoveFile(path);
  }
  int RenameFile(const std::string& from, const std::string& to) override {
    ++renames;
    return failRename ? -1 : FakeEnv::RenameFile(from, to);
  }
  std::FILE* OpenSharedFile(const std::string& path, const char* mode,
                            platform::ShareMode share) override {
    if (failTruncatingOpen && std::string(mode) == "w+b") return nullptr;
    return FakeEnv::OpenSharedFile(path, mode, share);
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class CReportLogTest : public ::testing::Test {
 protected:
  CReportLogTest() { env_.localTime = platform::LocalTime{2024, 3, 5, 7, 8, 9, 10}; }
  ~CReportLogTest() override { heldLocks_.clear(); }

  std::string Base() const { return temp_.text() + "/report"; }
  std::string Slot(uint32_t n) const { return n == 1 ? Base() : Base() + std::to_string(n); }

  // Holds a slot's lock file the way another process would.
  void HoldSlot(uint32_t n) {
    std::FILE* lock =
        env_.OpenSharedFile(Slot(n) + ".lock", "wb", platform::ShareMode::kDenyWrite);
    ASSERT_NE(lock, nullptr) << n;
    heldLocks_.emplace_back(new FileStream);
    heldLocks_.back()->Reset(lock);
  }

  TempDir temp_;
  FaultyFileEnv env_;
  std::vector<std::unique_ptr<FileStream>> heldLocks_;
};

TEST_F(CReportLogTest, FreshSlotStartsWithoutAnEmptyLineAndCloseDeletesTheLock) {
  CReportLog log(&env_);
  EXPECT_FALSE(log.IsOpen());
  log.OpenLog(Base());
  ASSERT_TRUE(log.IsOpen());
  EXPECT_EQ(log.logPath(), Base() + ".log");
  EXPECT_TRUE(std::filesystem::exists(Base() + ".lock"));

  log.WriteLine("startReportSDK");
  // Every line is on disk at once.
  EXPECT_EQ(ReadFile(Base() + ".log"), std::string(kStamp) + "startReportSDK\r\n");
  log.WriteLine("a\tb");
  EXPECT_EQ(ReadFile(Base() + ".log"),
            std::string(kStamp) + "startReportSDK\r\n" + kStamp + "a\tb\r\n");

  log.CloseLog();
  EXPECT_FALSE(log.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(Base() + ".lock"));
  log.WriteLine("dropped");
  EXPECT_EQ(ReadFile(Base() + ".log").find("dropped"), std::string::npos);
}

TEST_F(CReportLogTest, OpenWhileOpenKeepsTheSlot) {
  CReportLog log(&env_);
  log.OpenLog(Base());
  log.OpenLog(Base());
  EXPECT_EQ(log.logPath(), Base() + ".log");
  EXPECT_FALSE(std::filesystem::exists(Base() + "2.lock"));
}

TEST_F(CReportLogTest, DestroyingAnOpenLogDeletesItsLock) {
  { CReportLog(&env_).OpenLog(Base()); }
  EXPECT_FALSE(std::filesystem::exists(Base() + ".lock"));
  EXPECT_TRUE(std::filesystem::exists(Base() + ".log"));
}

TEST_F(CReportLogTest, ClosedLogWritesNothing) {
  CReportLog log(&env_);
  log.WriteLine("nowhere");
  EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));
}

TEST_F(CReportLogTest, ReopenedNonEmptyLogGetsOneLineEndFirst) {
  WriteFile(Base() + ".log", "earlier\r\n");
  CReportLog log(&env_);
  log.OpenLog(Base());
  log.WriteLine("again");
  EXPECT_EQ(ReadFile(Base() + ".log"), std::string("earlier\r\n\r\n") + kStamp + "again\r\n");
}

TEST_F(CReportLogTest, OpenRotatesOnlyPastTwentyMebibytes) {
  struct SizeCase {
    uintmax_t size;
    bool rotated;
  };
  const SizeCase cases[] = {
      {kRotationThreshold - 1, false},
      {kRotationThreshold, false},
      {kRotationThreshold + 1, true},
      // Beyond what a 32-bit file position holds.
      {(uintmax_t(1) << 31) + 1, true},
  };
  for (const SizeCase& c : cases) {
    WriteFile(Base() + ".old.log", "older generation");
    WriteFile(Base() + ".log", "");
    std::filesystem::resize_file(Base() + ".log", c.size);
    {
      CReportLog log(&env_);
      log.OpenLog(Base());
      ASSERT_TRUE(log.IsOpen());
      EXPECT_EQ(log.logPath(), Base() + ".log");
      if (c.rotated) {
        EXPECT_EQ(std::filesystem::file_size(Base() + ".old.log"), c.size) << c.size;
        // The new file starts without an empty line.
        log.WriteLine("new");
        EXPECT_EQ(ReadFile(Base() + ".log"), std::string(kStamp) + "new\r\n") << c.size;
      } else {
        EXPECT_EQ(ReadFile(Base() + ".old.log"), "older generation") << c.size;
        // The empty line that separates this run.
        EXPECT_EQ(std::filesystem::file_size(Base() + ".log"), c.size + 2) << c.size;
      }
    }
    std::filesystem::remove(Base() + ".old.log");
    std::filesystem::remove(Base() + ".log");
  }
}

// Lines of 30 bytes: the stamp, "line" and CR LF.
TEST_F(CReportLogTest, LogThatPassesTwentyMebibytesWhileOpenIsRotatedAfterThatLine) {
  const std::string line = std::string(kStamp) + "line\r\n";
  ASSERT_EQ(line.size(), 30u);
  WriteFile(Base() + ".old.log", "older generation");
  WriteFile(Base() + ".log", "");
  // With the empty line of the open, one line fills the file to the limit.
  std::filesystem::resize_file(Base() + ".log", kRotationThreshold - 32);
  CReportLog log(&env_);
  log.OpenLog(Base());
  log.WriteLine("line");
  EXPECT_EQ(std::filesystem::file_size(Base() + ".log"), kRotationThreshold);
  EXPECT_EQ(ReadFile(Base() + ".old.log"), "older generation");

  log.WriteLine("line");
  EXPECT_EQ(std::filesystem::file_size(Base() + ".old.log"), kRotationThreshold + 30);
  EXPECT_EQ(std::filesystem::file_size(Base() + ".log"), 0u);
  log.WriteLine("next");
  EXPECT_EQ(ReadFile(Base() + ".log"), std::string(kStamp) + "next\r\n");
  // Still the same slot.
  EXPECT_EQ(log.logPath(), Base() + ".log");
  EXPECT_TRUE(std::filesystem::exists(Base() + ".lock"));
}

// The older generation cannot be replaced: the log goes on in its file, and
// the rename is tried again only after another rotation size, not per line.
TEST_F(CReportLogTest, FailedRotationWhileOpenKeepsAppendingWithoutTryingEachLine) {
  const std::string line = std::string(kStamp) + "line\r\n";
  WriteFile(Base() + ".log", "");
  std::filesystem::resize_file(Base() + ".log", kRotationThreshold - 2);
  CReportLog log(&env_);
  log.OpenLog(Base());
  env_.failRename = true;
  for (int i = 0; i < 3; ++i) log.WriteLine("line");
  EXPECT_EQ(env_.renames, 1);
  EXPECT_EQ(std::filesystem::file_size(Base() + ".log"), kRotationThreshold + 3 * line.size());
  EXPECT_FALSE(std::filesystem::exists(Base() + ".old.log"));
}

TEST_F(CReportLogTest, FailedRotationRenameKeepsAppending) {
  env_.failRename = true;
  WriteFile(Base() + ".log", "");
  std::filesystem::resize_file(Base() + ".log", kRotationThreshold + 1);
  {
    CReportLog log(&env_);
    log.OpenLog(Base());
    ASSERT_TRUE(log.IsOpen());
    log.WriteLine("kept");
  }
  const std::string line = std::string(kStamp) + "kept\r\n";
  EXPECT_EQ(std::filesystem::file_size(Base() + ".log"), kRotationThreshold + 1 + 2 + line.size());
  std::ifstream file(Base() + ".log", std::ios::binary);
  file.seekg(static_cast<std::streamoff>(kRotationThreshold + 1));
  std::string tail(2 + line.size(), '\0');
  file.read(&tail[0], static_cast<std::streamsize>(tail.size()));
  EXPECT_EQ(tail, "\r\n" + line);
}

TEST_F(CReportLogTest, FailedReopenAfterRotationFallsBackToTheTimestampedFile) {
  env_.failTruncatingOpen = true;
  WriteFile(Base() + ".log", "");
  std::filesystem::resize_file(Base() + ".log", kRotationThreshold + 1);
  CReportLog log(&env_);
  log.OpenLog(Base());
  ASSERT_TRUE(log.IsOpen());
  EXPECT_EQ(log.logPath(), Base() + "20240305070809010.log");
  EXPECT_EQ(std::filesystem::file_size(Base() + ".old.log"), kRotationThreshold + 1);
  // The slot stays claimed until the log is closed.
  EXPECT_TRUE(std::filesystem::exists(Base() + ".lock"));
  log.CloseLog();
  EXPECT_FALSE(std::filesystem::exists(Base() + ".lock"));
}

TEST_F(CReportLogTest, HeldSlotsAreSkipped) {
  HoldSlot(1);
  HoldSlot(2);
  HoldSlot(4);
  CReportLog first(&env_);
  first.OpenLog(Base());
  EXPECT_EQ(first.logPath(), Base() + "3.log");
  CReportLog second(&env_);
  second.OpenLog(Base());
  EXPECT_EQ(second.logPath(), Base() + "5.log");
}

// Three processes (three logs on separate opens): the first quits, and the
// second claims slots just as the first deletes its lock file. Whatever slot
// the second gets, the third must not get the same one.
TEST_F(CReportLogTest, SlotClaimedWhileItsHolderQuitsIsNotHandedOutTwice) {
  CReportLog quitting(&env_);
  quitting.OpenLog(Base());
  ASSERT_EQ(quitting.logPath(), Base() + ".log");

  FakeEnv secondEnv;
  CReportLog second(&secondEnv);
  env_.beforeRemove = [&] { second.OpenLog(Base()); };
  quitting.CloseLog();
  ASSERT_TRUE(second.IsOpen());

  FakeEnv thirdEnv;
  CReportLog third(&thirdEnv);
  third.OpenLog(Base());
  ASSERT_TRUE(third.IsOpen());
  EXPECT_NE(third.logPath(), second.logPath());

  // Each open log's lock file is still there; both go with their logs.
  const auto lockOf = [](const std::string& logPath) {
    return logPath.substr(0, logPath.size() - std::string(".log").size()) + ".lock";
  };
  EXPECT_TRUE(std::filesystem::exists(lockOf(second.logPath())));
  EXPECT_TRUE(std::filesystem::exists(lockOf(third.logPath())));
  second.CloseLog();
  third.CloseLog();
  EXPECT_FALSE(std::filesystem::exists(Base() + ".lock"));
  EXPECT_FALSE(std::filesystem::exists(Base() + "2.lock"));
}

TEST_F(CReportLogTest, LockLeftByAProcessThatDiedIsReused) {
  WriteFile(Base() + ".lock", "");
  CReportLog log(&env_);
  log.OpenLog(Base());
  EXPECT_EQ(log.logPath(), Base() + ".log");
}

TEST_F(CReportLogTest, SlotWhoseLogCannotOpenIsPassedOverLeavingItsLockFile) {
  std::filesystem::create_directory(Base() + ".log");
  CReportLog log(&env_);
  log.OpenLog(Base());
  EXPECT_EQ(log.logPath(), Base() + "2.log");
  log.CloseLog();
  EXPECT_FALSE(std::filesystem::exists(Base() + "2.lock"));
  EXPECT_TRUE(std::filesystem::exists(Base() + ".lock"));
}

TEST_F(CReportLogTest, AllSlotsHeldGivesTheTimestampedFileWithoutALock) {
  for (uint32_t n = 1; n <= 100; ++n) HoldSlot(n);
  {
    CReportLog log(&env_);
    log.OpenLog(Base());
    ASSERT_TRUE(log.IsOpen());
    EXPECT_EQ(log.logPath(), Base() + "20240305070809010.log");
    log.WriteLine("unlocked");
  }
  EXPECT_EQ(ReadFile(Base() + "20240305070809010.log"), std::string(kStamp) + "unlocked\r\n");
  size_t lockFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
    if (entry.path().extension() == ".lock") ++lockFiles;
  }
  // Only the held ones, none of them deleted by the close.
  EXPECT_EQ(lockFiles, 100u);
  EXPECT_FALSE(std::filesystem::exists(Base() + "101.lock"));
}

// At process end the stamp comes from the system clock and the local offset
// that the last line saw, and the line goes out without allocating.
TEST_F(CReportLogTest, ProcessEndLineTakesItsStampFromTheSystemClockAndTheLastOffset) {
  CReportLog log(&env_);
  EXPECT_FALSE(log.WriteLineAtProcessEnd("afterQuit", 9));
  log.OpenLog(Base());
  env_.localOffsetMs = 2 * 3600000;  // two hours east of UTC
  log.WriteLine("startReportSDK");
  // 2024/03/05 05:08:09.010 UTC; the offset is not asked again.
  env_.systemTimeMs = int64_t(1709615289010);
  env_.localOffsetMs = 0;
  EXPECT_TRUE(log.WriteLineAtProcessEnd("afterQuit\tduration:0", 20));
  EXPECT_EQ(ReadFile(Base() + ".log"), std::string(kStamp) + "startReportSDK\r\n" + kStamp +
                                           "afterQuit\tduration:0\r\n");
  // A line that does not fit the storage on the stack is not written.
  const std::string huge(4096, 'x');
  EXPECT_FALSE(log.WriteLineAtProcessEnd(huge.data(), huge.size()));
  EXPECT_EQ(ReadFile(Base() + ".log").find("xxx"), std::string::npos);
}

}  // namespace
}  // namespace reportsdk
