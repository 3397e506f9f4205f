#include "spool/report_spool.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log_paths.h"
#include "platform/env.h"
#include "spool/spool_format.h"
#include "spool_test_util.h"
#include "support/scripted_env.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace {

using testing::MakeSpoolReport;
using testing::SameReport;
using Reports = std::vector<std::shared_ptr<CConnectData>>;

// The real backend, with some file operations made to fail.
class FaultyFilesEnv : public platform::EnvWrapper {
 public:
  FaultyFilesEnv() : EnvWrapper(platform::Env::Default()) {}
  std::string failRemovesEndingIn;
  std::string failOpensEndingIn;
  // Opens of such files fail because another process has just moved the
  // file on to a name of its own (the path with ".moved" appended).
  std::string moveOnOpenEndingIn;

  int RemoveFile(const std::string& path) override {
    if (Matches(path, failRemovesEndingIn)) return -1;
    return EnvWrapper::RemoveFile(path);
  }
  std::FILE* OpenSharedFile(const std::string& path, const char* mode,
                            platform::ShareMode share) override {
    if (Matches(path, failOpensEndingIn)) return nullptr;
    if (Matches(path, moveOnOpenEndingIn)) {
      EnvWrapper::RenameFile(path, path + ".moved");
      return nullptr;
    }
    return EnvWrapper::OpenSharedFile(path, mode, share);
  }

 private:
  static bool Matches(const std::string& path, const std::string& tail) {
    return !tail.empty() && path.size() >= tail.size() &&
           path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
  }
};

class ReportSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.valid());
    folder_ = temp_.text() + "/spool/";
  }

  CReportSpool Spool(uint32_t maxReports = 10000) {
    return CReportSpool(&env_, &errors_, folder_, maxReports);
  }

  Reports RestoreAll(CReportSpool spool) {
    Reports all;
    spool.Restore([&all](Reports reports) {
      for (auto& report : reports) all.push_back(report);
    });
    return all;
  }

  size_t FileCount() {
    std::vector<std::string> names;
    env_.ListDirectory(folder_, &names);
    return names.size();
  }

  testing::TempDir temp_;
  std::string folder_;
  FaultyFilesEnv env_;
  testing::RecordingErrorSink errors_;
};

TEST_F(ReportSpoolTest, SavedReportsComeBackOnceWithEveryField) {
  Reports reports;
  for (uint32_t i = 0; i < 100; ++i) reports.push_back(MakeSpoolReport(i, i % 4, 1 + i % 5));
  EXPECT_EQ(Spool().Save(reports), 100u);
  EXPECT_EQ(FileCount(), 1u);

  const Reports restored = RestoreAll(Spool());
  ASSERT_EQ(restored.size(), 100u);
  for (size_t i = 0; i < 100; ++i) EXPECT_TRUE(SameReport(*restored[i], *reports[i])) << i;
  EXPECT_EQ(FileCount(), 0u);
  EXPECT_TRUE(RestoreAll(Spool()).empty());
  EXPECT_TRUE(errors_.lines.empty());
}

// Over the limit, the highest priority values leave first, and of each value
// the oldest; what stays keeps its queue order.
TEST_F(ReportSpoolTest, BeyondTheLimitTheLowestPriorityAndOldestAreDropped) {
  const Reports reports = {
      MakeSpoolReport(0, 0, 1, 100), MakeSpoolReport(1, 9, 1, 300), MakeSpoolReport(2, 9, 1, 100),
      MakeSpoolReport(3, 5, 1, 100), MakeSpoolReport(4, 9, 1, 200), MakeSpoolReport(5, -1, 1, 50),
  };
  struct Case {
    uint32_t limit;
    std::vector<uint32_t> kept;
  };
  const Case cases[] = {
      {6, {0, 1, 2, 3, 4, 5}},
      {5, {0, 1, 3, 4, 5}},
      {4, {0, 1, 3, 5}},
      {3, {0, 3, 5}},
      {1, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    EXPECT_EQ(Spool(c.limit).Save(reports), c.kept.size());
    const Reports restored = RestoreAll(Spool(c.limit));
    ASSERT_EQ(restored.size(), c.kept.size());
    for (size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_TRUE(SameReport(*restored[i], *reports[c.kept[i]])) << i;
    }
  }
}

TEST_F(ReportSpoolTest, ReportsARestoreWouldRefuseAreNotWritten) {
  const Reports reports = {
      MakeSpoolReport(1),
      std::make_shared<CConnectData>("/c.gif?act=a b", 0, 0, "&q=1", MakeSpoolReport(2)->guid, 1,
                                     1, false),
      nullptr,
      MakeSpoolReport(3),
  };
  EXPECT_EQ(Spool().Save(reports), 2u);
  const Reports restored = RestoreAll(Spool());
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_TRUE(SameReport(*restored[0], *reports[0]));
  EXPECT_TRUE(SameReport(*restored[1], *reports[3]));
}

TEST_F(ReportSpoolTest, EachSaveIsAFileOfItsOwnAndARestoreTakesThemAll) {
  for (uint32_t save = 0; save < 3; ++save) {
    EXPECT_EQ(Spool().Save({MakeSpoolReport(2 * save), MakeSpoolReport(2 * save + 1)}), 2u);
  }
  EXPECT_EQ(FileCount(), 3u);
  Reports restored = RestoreAll(Spool());
  ASSERT_EQ(restored.size(), 6u);
  std::vector<std::string> guids;
  for (const auto& report : restored) guids.push_back(report->guid);
  std::sort(guids.begin(), guids.end());
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(guids[i], MakeSpoolReport(i)->guid);
}

TEST_F(ReportSpoolTest, ADamagedFileGivesItsIntactRecordsAndOneErrorLine) {
  ASSERT_EQ(Spool().Save({MakeSpoolReport(1), MakeSpoolReport(2), MakeSpoolReport(3)}), 3u);
  std::vector<std::string> names;
  ASSERT_TRUE(env_.ListDirectory(folder_, &names));
  ASSERT_EQ(names.size(), 1u);
  const std::string path = folder_ + names[0];
  std::string bytes = testing::ReadFileBytes(path);
  // The last byte of the second record's query.
  const size_t secondEnd = bytes.find("&n=2") + 4;
  bytes[secondEnd - 1] = '9';
  testing::WriteFileBytes(path, bytes);

  const Reports restored = RestoreAll(Spool());
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[0]->guid, MakeSpoolReport(1)->guid);
  EXPECT_EQ(restored[1]->guid, MakeSpoolReport(3)->guid);
  EXPECT_EQ(errors_.lines, (std::vector<std::string>{"spoolRestore\t" + names[0] + "\tdamaged:1"}));
  EXPECT_EQ(FileCount(), 0u);
}

// A claimed file that cannot be opened, or cannot be removed once read,
// keeps its reports for a later start, with one error line saying why.
TEST_F(ReportSpoolTest, AClaimThatCannotBeOpenedOrRemovedStaysForALaterStart) {
  struct Case {
    const char* name;
    std::string FaultyFilesEnv::*fault;
    const char* message;
  };
  const Case cases[] = {
      {"Removed", &FaultyFilesEnv::failRemovesEndingIn, "not removed"},
      {"Opened", &FaultyFilesEnv::failOpensEndingIn, "not opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors_.lines.clear();
    ASSERT_EQ(Spool().Save({MakeSpoolReport(1), MakeSpoolReport(2)}), 2u);
    std::vector<std::string> names;
    ASSERT_TRUE(env_.ListDirectory(folder_, &names));
    ASSERT_EQ(names.size(), 1u);
    env_.*c.fault = ".claim";
    EXPECT_TRUE(RestoreAll(Spool()).empty());
    EXPECT_EQ(errors_.lines,
              (std::vector<std::string>{"spoolRestore\t" + names[0] + "\t" + c.message}));

    (env_.*c.fault).clear();
    EXPECT_EQ(RestoreAll(Spool()).size(), 2u);
    EXPECT_EQ(FileCount(), 0u);
  }
}

// What Windows does when two processes rename the same spool file at once:
// the one that opened it by name first moves it on after the other's rename.
TEST_F(ReportSpoolTest, AClaimThatAnotherProcessMovedOnIsLeftToIt) {
  ASSERT_EQ(Spool().Save({MakeSpoolReport(1)}), 1u);
  env_.moveOnOpenEndingIn = ".claim";
  EXPECT_TRUE(RestoreAll(Spool()).empty());
  EXPECT_TRUE(errors_.lines.empty());
  std::vector<std::string> names;
  ASSERT_TRUE(env_.ListDirectory(folder_, &names));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0].find(".claim.moved"), std::string::npos) << names[0];
}

TEST_F(ReportSpoolTest, AFailedWriteSavesNothingAndSaysSo) {
  env_.failOpensEndingIn = ".tmp";
  EXPECT_EQ(Spool().Save({MakeSpoolReport(1)}), 0u);
  EXPECT_EQ(errors_.lines, (std::vector<std::string>{"spoolWrite\t" + folder_ + "\tfailed"}));
  env_.failOpensEndingIn.clear();
  EXPECT_EQ(FileCount(), 0u);
  EXPECT_TRUE(RestoreAll(Spool()).empty());
}

TEST_F(ReportSpoolTest, ATurnedOffSpoolTouchesNoFile) {
  EXPECT_EQ(Spool(0).Save({MakeSpoolReport(1)}), 0u);
  EXPECT_EQ(CReportSpool(&env_, &errors_, "", 10000).Save({MakeSpoolReport(1)}), 0u);
  EXPECT_EQ(env_.GetFileKind(folder_), platform::FileKind::kMissing);
  ASSERT_EQ(Spool().Save({MakeSpoolReport(1)}), 1u);
  EXPECT_TRUE(RestoreAll(Spool(0)).empty());
  EXPECT_EQ(FileCount(), 1u);
  EXPECT_TRUE(errors_.lines.empty());
}

TEST_F(ReportSpoolTest, NothingToSaveWritesNoFile) {
  EXPECT_EQ(Spool().Save({}), 0u);
  EXPECT_EQ(env_.GetFileKind(folder_), platform::FileKind::kMissing);
}

TEST(ReportSpoolFolderTest, TheSpoolLivesBesideTheLogsInTheUsersProfile) {
  testing::ScriptedEnv env;
  env.appDataFolder = "C:\\Users\\ana\\AppData\\Roaming";
  EXPECT_EQ(CReportSpool::FolderFor(LogDirectoryFor(&env)),
            "C:\\Users\\ana\\AppData\\Roaming/larkvale/zeb/log/reportsdk/spool/");
  env.appDataFolder.reset();
  env.noAppData = true;
  EXPECT_EQ(CReportSpool::FolderFor(LogDirectoryFor(&env)), "");
}

}  // namespace
}  // namespace reportsdk
