#include "spool/report_spool.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "logging/log_paths.h"
#include "platform/env.h"
#include "spool/report_journal.h"
#include "spool/spool_format.h"
#include "stats/report_stats.h"
#include "spool_test_util.h"
#include "support/fake_env.h"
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

  // Reads fail from the failingRead-th one on (0: never).
  uint32_t failingRead = 0;
  uint32_t reads = 0;
  bool failListing = false;
  // GUIDs cannot be made, as when CoCreateGuid fails.
  bool noGuids = false;

  int RemoveFile(const std::string& path) override {
    if (Matches(path, failRemovesEndingIn)) return Fail(kInjectedRemoveError);
    return EnvWrapper::RemoveFile(path);
  }
  std::FILE* OpenProfileFile(const std::string& path, const char* mode, platform::ShareMode share,
                             uint32_t* error) override {
    if (Matches(path, failOpensEndingIn)) {
      *error = kInjectedOpenError;
      return nullptr;
    }
    if (Matches(path, moveOnOpenEndingIn)) {
      EnvWrapper::RenameFile(path, path + ".moved");
      *error = platform::kErrorSharingViolation;
      return nullptr;
    }
    return EnvWrapper::OpenProfileFile(path, mode, share, error);
  }
  size_t ReadFromStream(std::FILE* stream, char* buffer, size_t size, uint32_t* error) override {
    if (failingRead != 0 && ++reads >= failingRead) {
      *error = platform::kErrorReadFault;
      return 0;
    }
    return EnvWrapper::ReadFromStream(stream, buffer, size, error);
  }
  bool ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    if (failListing) {
      names->clear();
      return Fail(kInjectedListError) == 0;
    }
    return EnvWrapper::ListDirectory(path, names);
  }
  void CreateGuid(platform::Guid* guid) override {
    if (!noGuids) EnvWrapper::CreateGuid(guid);
  }
  uint32_t LastFileError() override {
    return injectedError_ != 0 ? injectedError_ : EnvWrapper::LastFileError();
  }

  static constexpr uint32_t kInjectedRemoveError = 32;
  static constexpr uint32_t kInjectedOpenError = 5;
  static constexpr uint32_t kInjectedListError = 21;

  void ClearInjectedError() { injectedError_ = 0; }

 private:
  int Fail(uint32_t error) {
    injectedError_ = error;
    return -1;
  }
  uint32_t injectedError_ = 0;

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

  CReportSpool Spool(uint32_t maxReports = 10000, uint32_t maxBytes = 8u << 20) {
    return CReportSpool(&env_, &errors_, folder_, maxReports, maxBytes, kMaxRequestBytes);
  }

  // What a restore hands over while the queue has room for room reports.
  Reports RestoreAll(CReportSpool spool, size_t room = 1000000) {
    Reports all;
    spool.Restore([&all, room] { return room - all.size(); },
                  [&all](Reports reports) {
                    for (auto& report : reports) all.push_back(report);
                  });
    return all;
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    env_.ListDirectory(folder_, &names);
    std::sort(names.begin(), names.end());
    return names;
  }

  static constexpr uint32_t kMaxRequestBytes = 65536;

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

// What a restore hands its keeper, and when, against what the claimed file
// still holds at that moment.
class RecordingKeeper : public CSpoolKeeper {
 public:
  explicit RecordingKeeper(std::string folder) : folder_(std::move(folder)) {}
  void TakeOver(const Reports& reports) override {
    order.push_back("keep");
    kept = reports;
    // Every report handed over is still in the claimed file.
    const Reports onDisk =
        testing::ReadSpoolFiles(folder_, testing::NamesEndingIn(folder_, ".claim"));
    for (const auto& report : reports) {
      EXPECT_EQ(std::count_if(onDisk.begin(), onDisk.end(),
                              [&report](const std::shared_ptr<CConnectData>& r) {
                                return r->guid() == report->guid();
                              }),
                1)
          << report->guid();
    }
  }
  void GiveBack(const Reports& reports) override {
    order.push_back("give back");
    givenBack = reports;
  }
  std::vector<std::string> order;
  Reports kept;
  Reports givenBack;

 private:
  std::string folder_;
};

// The keeper gets the reports a file gives, before the file goes and before
// they are taken: the journal of a start holds them while the file still
// does, so that a process ended at any moment loses none.
TEST_F(ReportSpoolTest, TheKeeperHasTheReportsWhileTheirFileStillHoldsThem) {
  Reports reports;
  for (uint32_t i = 0; i < 10; ++i) reports.push_back(MakeSpoolReport(i));
  EXPECT_EQ(Spool().Save(reports), 10u);
  for (const size_t room : {size_t{4}, size_t{100}}) {
    SCOPED_TRACE(room);
    RecordingKeeper keeper(folder_);
    Reports taken;
    Spool().Restore([room] { return room; },
                    [&](Reports handed) {
                      keeper.order.push_back("take");
                      taken = handed;
                    },
                    &keeper);
    EXPECT_EQ(keeper.order, (std::vector<std::string>{"keep", "take"}));
    ASSERT_EQ(keeper.kept.size(), taken.size());
    for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(keeper.kept[i]->guid(), taken[i]->guid());
  }
  EXPECT_EQ(FileCount(), 0u);
  EXPECT_TRUE(errors_.lines.empty());
}

// A claim that cannot be removed, or rewritten with the reports beyond the
// queue's room, after the keeper took its reports over stays their only
// holder: the keeper gets the same reports back, and none is taken.
TEST_F(ReportSpoolTest, AClaimThatStaysAfterATakeOverGivesItsReportsBack) {
  struct Case {
    const char* name;
    size_t room;
    std::string FaultyFilesEnv::*fault;
    const char* failing;
    const char* message;
  };
  const Case cases[] = {
      {"Removed", 100, &FaultyFilesEnv::failRemovesEndingIn, ".claim", "not removed:32"},
      {"Rewritten", 4, &FaultyFilesEnv::failOpensEndingIn, ".tmp", "not rewritten:5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors_.lines.clear();
    Reports reports;
    for (uint32_t i = 0; i < 10; ++i) reports.push_back(MakeSpoolReport(i));
    ASSERT_EQ(Spool().Save(reports), 10u);
    const std::string name = Names().at(0);
    env_.*c.fault = c.failing;
    RecordingKeeper keeper(folder_);
    bool taken = false;
    Spool().Restore([&c] { return c.room; }, [&taken](Reports) { taken = true; }, &keeper);
    EXPECT_FALSE(taken);
    EXPECT_EQ(keeper.order, (std::vector<std::string>{"keep", "give back"}));
    ASSERT_EQ(keeper.givenBack.size(), std::min<size_t>(c.room, 10));
    for (size_t i = 0; i < keeper.givenBack.size(); ++i) {
      EXPECT_EQ(keeper.givenBack[i]->guid(), keeper.kept[i]->guid());
    }
    EXPECT_EQ(errors_.lines, (std::vector<std::string>{"spoolRestore\t" + name + "\t" + c.message}));

    (env_.*c.fault).clear();
    env_.ClearInjectedError();
    EXPECT_EQ(RestoreAll(Spool()).size(), 10u);
    EXPECT_EQ(FileCount(), 0u);
  }
}

// A running start's journal that took over the reports of a claim that then
// could not be removed holds none of them: after a crash of that start the
// next one finds each report once, in the claim.
TEST_F(ReportSpoolTest, AClaimThatCannotBeRemovedLeavesNoDoubleInTheJournal) {
  Reports reports;
  for (uint32_t i = 0; i < 3; ++i) reports.push_back(MakeSpoolReport(i));
  ASSERT_EQ(Spool().Save(reports), 3u);
  CReportStats stats;
  {
    CReportJournal journal(&env_, &errors_, &stats, folder_, {600000, 0, 10000, 8u << 20});
    ASSERT_TRUE(journal.Start());
    journal.Accepted(MakeSpoolReport(7));
    ASSERT_TRUE(journal.WriteNow(30000));
    env_.failRemovesEndingIn = ".claim";
    bool taken = false;
    Spool().Restore([] { return size_t{100}; }, [&taken](Reports) { taken = true; }, &journal);
    EXPECT_FALSE(taken);
    // Destroyed without a finish, as a crash leaves it.
  }
  env_.failRemovesEndingIn.clear();
  env_.ClearInjectedError();
  Reports restored = RestoreAll(Spool());
  std::sort(restored.begin(), restored.end(),
            [](const auto& a, const auto& b) { return a->guid() < b->guid(); });
  ASSERT_EQ(restored.size(), 4u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(restored[i]->guid(), MakeSpoolReport(i)->guid());
  EXPECT_EQ(restored[3]->guid(), MakeSpoolReport(7)->guid());
  EXPECT_EQ(stats.Get(kJournalLost), 0u);
}

// What a process ended between a journal's take-over and the removal of the
// file, or between a quit's spool file and the removal of its journal,
// leaves: the same reports in two files. A start that reads both brings
// each back once, and the files go.
TEST_F(ReportSpoolTest, ReportsLeftInTwoFilesComeBackOnce) {
  Reports reports;
  for (uint32_t i = 0; i < 6; ++i) reports.push_back(MakeSpoolReport(i));
  ASSERT_EQ(Spool().Save(reports), 6u);
  ASSERT_EQ(Spool().Save({reports[1], reports[3], MakeSpoolReport(9)}), 3u);
  CReportStats stats;
  {
    CReportJournal journal(&env_, &errors_, &stats, folder_, {600000, 0, 10000, 8u << 20});
    ASSERT_TRUE(journal.Start());
    journal.TakeOver({reports[0], reports[5]});
  }
  std::vector<std::string> guids;
  for (const auto& report : RestoreAll(Spool())) guids.push_back(report->guid());
  std::sort(guids.begin(), guids.end());
  std::vector<std::string> expected;
  for (const uint32_t i : {0, 1, 2, 3, 4, 5, 9}) expected.push_back(MakeSpoolReport(i)->guid());
  EXPECT_EQ(guids, expected);
  EXPECT_EQ(FileCount(), 0u);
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

// The bound of bytes drops in the same order as the bound of reports: of
// ten reports of about 1 KB, 4 KB keep the three of the lowest priority
// value, the newest of them first.
TEST_F(ReportSpoolTest, BeyondTheByteLimitTheLowestPriorityAndOldestAreDropped) {
  Reports reports;
  for (uint32_t i = 0; i < 10; ++i) {
    const auto made = MakeSpoolReport(i, i < 4 ? 0 : 9, 1, 100 + i);
    reports.push_back(std::make_shared<CConnectData>(
        made->path(), made->priority, made->method, made->query() + "&pad=" + std::string(1000, 'p'),
        made->guid(), made->generation, made->time, made->keepAlive));
  }
  const uint32_t recordBytes = static_cast<uint32_t>(SpoolRecordBytes(*reports[0]));
  EXPECT_EQ(Spool(10000, 3 * recordBytes + 10).Save(reports), 3u);
  const Reports restored = RestoreAll(Spool());
  ASSERT_EQ(restored.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(SameReport(*restored[i], *reports[i + 1])) << i;
  EXPECT_EQ(Spool(10000, recordBytes - 1).Save(reports), 0u);
}

TEST_F(ReportSpoolTest, ReportsARestoreWouldRefuseAreNotWritten) {
  const Reports reports = {
      MakeSpoolReport(1),
      std::make_shared<CConnectData>("/c.gif?act=a b", 0, 0, "&q=1", MakeSpoolReport(2)->guid(), 1,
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
  for (const auto& report : restored) guids.push_back(report->guid());
  std::sort(guids.begin(), guids.end());
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(guids[i], MakeSpoolReport(i)->guid());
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
  EXPECT_EQ(restored[0]->guid(), MakeSpoolReport(1)->guid());
  EXPECT_EQ(restored[1]->guid(), MakeSpoolReport(3)->guid());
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
      {"Removed", &FaultyFilesEnv::failRemovesEndingIn, "not removed:32"},
      {"Opened", &FaultyFilesEnv::failOpensEndingIn, "not opened:5"},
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
    env_.ClearInjectedError();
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
  EXPECT_EQ(errors_.lines, (std::vector<std::string>{"spoolWrite\t" + folder_ + "\tfailed:5"}));
  env_.failOpensEndingIn.clear();
  EXPECT_EQ(FileCount(), 0u);
  EXPECT_TRUE(RestoreAll(Spool()).empty());
}

TEST_F(ReportSpoolTest, ATurnedOffSpoolTouchesNoFile) {
  EXPECT_EQ(Spool(0).Save({MakeSpoolReport(1)}), 0u);
  CReportSpool withoutFolder(&env_, &errors_, "", 10000, 8u << 20, kMaxRequestBytes);
  EXPECT_EQ(withoutFolder.Save({MakeSpoolReport(1)}), 0u);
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

// The second read of a 500-record claim fails: nothing of it is queued, the
// claim stays, and a later start restores all 500.
TEST_F(ReportSpoolTest, AClaimThatCouldNotBeReadToItsEndStaysWhole) {
  Reports reports;
  for (uint32_t i = 0; i < 500; ++i) reports.push_back(MakeSpoolReport(i));
  ASSERT_EQ(Spool().Save(reports), 500u);
  const std::string name = Names()[0];
  env_.failingRead = 2;
  EXPECT_EQ(RestoreAll(Spool()).size(), 0u);
  EXPECT_EQ(errors_.lines, (std::vector<std::string>{"spoolRestore\t" + name + "\tnot read:30"}));
  env_.failingRead = 0;
  const Reports restored = RestoreAll(Spool());
  ASSERT_EQ(restored.size(), 500u);
  for (size_t i = 0; i < 500; ++i) EXPECT_TRUE(SameReport(*restored[i], *reports[i])) << i;
  EXPECT_EQ(FileCount(), 0u);
}

// A queue with room for 300 of 500 reports: the 200 others stay on disk,
// and the next restore takes exactly them; with a full queue every file
// stays whole.
TEST_F(ReportSpoolTest, RestoringStopsAtTheQueuesRoomAndLeavesTheRestOnDisk) {
  Reports reports;
  for (uint32_t i = 0; i < 500; ++i) reports.push_back(MakeSpoolReport(i));
  ASSERT_EQ(Spool().Save(reports), 500u);
  const Reports first = RestoreAll(Spool(), 300);
  ASSERT_EQ(first.size(), 300u);
  EXPECT_EQ(FileCount(), 1u);
  ASSERT_EQ(Spool().Save({MakeSpoolReport(1000)}), 1u);
  EXPECT_TRUE(RestoreAll(Spool(), 0).empty());
  EXPECT_EQ(FileCount(), 2u);
  const Reports second = RestoreAll(Spool(), 1000);
  ASSERT_EQ(second.size(), 201u);
  std::vector<std::string> guids;
  for (const auto& report : first) guids.push_back(report->guid());
  for (const auto& report : second) guids.push_back(report->guid());
  std::sort(guids.begin(), guids.end());
  EXPECT_EQ(std::unique(guids.begin(), guids.end()), guids.end());
  EXPECT_EQ(guids.size(), 501u);
  EXPECT_EQ(FileCount(), 0u);
  EXPECT_TRUE(errors_.lines.empty());
}

// A start that cannot list its folder or hold its lock says so, with the
// system's error code.
TEST_F(ReportSpoolTest, AStartThatCannotReadItsFolderWritesAnErrorLine) {
  ASSERT_EQ(Spool().Save({MakeSpoolReport(1)}), 1u);
  env_.failListing = true;
  EXPECT_TRUE(RestoreAll(Spool()).empty());
  EXPECT_EQ(errors_.lines,
            (std::vector<std::string>{"spoolRestore\t" + folder_ + "\tnot listed:21"}));
  env_.failListing = false;
  errors_.lines.clear();
  env_.failOpensEndingIn = ".lock";
  EXPECT_TRUE(RestoreAll(Spool()).empty());
  EXPECT_EQ(errors_.lines,
            (std::vector<std::string>{"spoolRestore\t" + folder_ + "\tnot locked:5"}));
  env_.failOpensEndingIn.clear();
  EXPECT_EQ(RestoreAll(Spool()).size(), 1u);
}

// Without GUIDs, owners are told apart by process, time and count: two
// spools of one process never share a name, and each file comes back once.
TEST_F(ReportSpoolTest, OwnersStayUniqueWhenNoGuidCanBeMade) {
  env_.noGuids = true;
  ASSERT_EQ(Spool().Save({MakeSpoolReport(1)}), 1u);
  ASSERT_EQ(Spool().Save({MakeSpoolReport(2)}), 1u);
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  const std::string prefix = "p" + std::to_string(env_.ProcessId()) + "-";
  for (const std::string& name : names) EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
  EXPECT_NE(names[0].substr(0, names[0].find('.')), names[1].substr(0, names[1].find('.')));
  EXPECT_EQ(RestoreAll(Spool()).size(), 2u);
  EXPECT_EQ(FileCount(), 0u);
}

// The books across lifetimes, for every kind of damage a file of 100
// reports may meet: each report a quit kept is restored, counted lost, or
// still on disk for a later start.
TEST_F(ReportSpoolTest, EveryKeptReportIsRestoredLostOrStillOnDisk) {
  struct Case {
    const char* name;
    // Changes the bytes of the one spool file; returns false to delete it.
    std::function<void(std::string*)> damage;
    uint32_t failingRead;
    size_t room;
    size_t restored;
    uint32_t lost;
  };
  const auto recordStart = [](const std::string& bytes, uint32_t n) {
    // The frame header, then flags, round, priority, method, time and the
    // GUID's length come before the GUID.
    return bytes.find(MakeSpoolReport(n)->guid()) - 16 - 21 - 4;
  };
  const Case cases[] = {
      {"intact", [](std::string*) {}, 0, 1000, 100, 0},
      {"a record changed", [](std::string* b) { (*b)[b->find("&n=42") + 4] ^= 0x01; }, 0, 1000,
       99, 1},
      {"cut after 60 records", [&](std::string* b) { b->resize(recordStart(*b, 60) + 7); }, 0,
       1000, 60, 40},
      {"only the header reached the disk", [](std::string* b) { b->resize(20); }, 0, 1000, 0,
       100},
      {"garbage between records",
       [&](std::string* b) { b->insert(recordStart(*b, 30), "garbage"); }, 0, 1000, 100, 0},
      {"a read fails part-way", [](std::string*) {}, 1, 1000, 0, 0},
      {"the queue has room for 70", [](std::string*) {}, 0, 70, 70, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors_.lines.clear();
    Reports reports;
    for (uint32_t i = 0; i < 100; ++i) reports.push_back(MakeSpoolReport(i));
    ASSERT_EQ(Spool().Save(reports), 100u);
    const std::string path = folder_ + Names()[0];
    std::string bytes = testing::ReadFileBytes(path);
    c.damage(&bytes);
    testing::WriteFileBytes(path, bytes);

    env_.failingRead = c.failingRead;
    env_.reads = 0;
    size_t restored = 0;
    const uint32_t lost = Spool().Restore([&restored, &c] { return c.room - restored; },
                                          [&restored](Reports taken) { restored += taken.size(); });
    env_.failingRead = 0;
    EXPECT_EQ(restored, c.restored);
    EXPECT_EQ(lost, c.lost);
    const Reports left = RestoreAll(Spool());
    EXPECT_EQ(restored + lost + left.size(), 100u);
    EXPECT_EQ(FileCount(), 0u);
  }
}

#ifndef _WIN32
// What a hostile profile may leave in the spool folder: a FIFO, a link to
// /dev/zero, a sparse file of 1 GiB, each named as a spool file, and an
// owner lock linked to another file. A start gets past each at once: it
// opens no link and no special file, reads no more of a file than its
// limit of reports can fill, and empties nothing through a link.
TEST_F(ReportSpoolTest, SpecialFilesAndLinksNeitherStallNorHarmAStart) {
  ASSERT_EQ(Spool().Save({MakeSpoolReport(1)}), 1u);
  const std::string outside = temp_.text() + "/outside";
  testing::WriteFileBytes(outside, "keep me");
  const std::string owner = "55555555-5555-4555-8555-555555555555";
  ASSERT_EQ(mkfifo((folder_ + owner + ".0.spool").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (folder_ + owner + ".1.spool").c_str()), 0);
  testing::WriteFileBytes(folder_ + owner + ".2.spool", "");
  std::filesystem::resize_file(folder_ + owner + ".2.spool", uint64_t{1} << 30);
  const std::string linked = "66666666-6666-4666-8666-666666666666";
  ASSERT_EQ(symlink(outside.c_str(), (folder_ + linked + ".lock").c_str()), 0);
  testing::WriteFileBytes(folder_ + linked + ".3.claim", "claimed");

  const Reports restored = RestoreAll(Spool(10));
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0]->guid(), MakeSpoolReport(1)->guid());
  EXPECT_EQ(testing::ReadFileBytes(outside), "keep me");
  const std::string notRegular = ":" + std::to_string(platform::kErrorNotRegularFile);
  EXPECT_EQ(std::count(errors_.lines.begin(), errors_.lines.end(),
                       "spoolRestore\t" + owner + ".0.spool\tnot opened" + notRegular),
            1);
  EXPECT_EQ(std::count(errors_.lines.begin(), errors_.lines.end(),
                       "spoolRestore\t" + owner + ".1.spool\tnot opened" + notRegular),
            1);
  // The sparse file: a damaged header, zeros up to the bound, and the rest.
  EXPECT_EQ(std::count(errors_.lines.begin(), errors_.lines.end(),
                       "spoolRestore\t" + owner + ".2.spool\tdamaged:2"),
            1);
  // The claim of the owner whose lock is a link stays where it was.
  EXPECT_EQ(testing::ReadFileBytes(folder_ + linked + ".3.claim"), "claimed");
}
#endif

TEST(ReportSpoolFolderTest, EachEndpointHasAFolderOfItsOwnUnderTheLocalProfile) {
  testing::FakeEnv env;
  env.appDataFolder = "C:\\Users\\ana\\AppData\\Roaming";
  env.localAppDataFolder = "C:\\Users\\ana\\AppData\\Local";
  const SpoolEndpoint endpoint{"stats.example.com", 80, false, "0123456789abc"};
  const std::string folder = CReportSpool::FolderFor(LocalDirectoryFor(&env), endpoint);
  const std::string root = "C:\\Users\\ana\\AppData\\Local/larkvale/zeb/log/reportsdk/spool/";
  ASSERT_EQ(folder.rfind(root, 0), 0u) << folder;
  const std::string digest = folder.substr(root.size());
  EXPECT_EQ(digest.size(), 17u) << digest;
  EXPECT_EQ(digest.back(), '/');
  EXPECT_EQ(digest.find("0123456789abc"), std::string::npos);
  const SpoolEndpoint others[] = {
      {"stats.example.org", 80, false, "0123456789abc"},
      {"stats.example.com", 8080, false, "0123456789abc"},
      {"stats.example.com", 80, true, "0123456789abc"},
      {"stats.example.com", 80, false, "0123456789abd"},
  };
  for (const SpoolEndpoint& other : others) {
    EXPECT_NE(CReportSpool::FolderFor(LocalDirectoryFor(&env), other), folder) << other.host;
  }
  EXPECT_EQ(CReportSpool::FolderFor(LocalDirectoryFor(&env), endpoint), folder);
  env.localAppDataFolder.reset();
  env.appDataFolder.reset();
  env.noAppData = true;
  EXPECT_EQ(CReportSpool::FolderFor(LocalDirectoryFor(&env), endpoint), "");
}

}  // namespace
}  // namespace reportsdk
