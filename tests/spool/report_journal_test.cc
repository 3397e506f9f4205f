#include "spool/report_journal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "spool/report_spool.h"
#include "spool/spool_format.h"
#include "spool_test_util.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace {

using testing::MakeSpoolReport;
using testing::SameReport;

constexpr uint32_t kMaxRequestBytes = 65536;
// Long enough that a turn never comes by itself during a test: each test
// has the thread write when it wants it to.
constexpr uint32_t kLongIntervalMs = 600000;
constexpr uint32_t kWaitMs = 30000;

// The real backend, whose temporary files cannot be opened while failTemp
// is set, as on a full disk.
class FullDiskEnv : public platform::EnvWrapper {
 public:
  FullDiskEnv() : EnvWrapper(platform::Env::Default()) {}
  std::FILE* OpenProfileFile(const std::string& path, const char* mode, platform::ShareMode share,
                             uint32_t* error) override {
    if (failTemp && path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0) {
      *error = kDiskFull;
      return nullptr;
    }
    return EnvWrapper::OpenProfileFile(path, mode, share, error);
  }
  static constexpr uint32_t kDiskFull = 112;  // ERROR_DISK_FULL
  bool failTemp = false;
};

class ReportJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.valid());
    folder_ = temp_.text() + "/spool/";
  }

  std::unique_ptr<CReportJournal> Journal(uint32_t maxReports = 10000,
                                          uint32_t maxBytes = 8u << 20) {
    const JournalLimits limits{kLongIntervalMs, 0, maxReports, maxBytes};
    auto journal = std::make_unique<CReportJournal>(&env_, &errors_, &stats_, folder_, limits);
    EXPECT_TRUE(journal->Start());
    return journal;
  }

  std::vector<std::string> Files(const char* suffix) { return testing::NamesEndingIn(folder_, suffix); }

  // The reports of the journal on disk, read as a start reads it.
  std::vector<std::shared_ptr<CConnectData>> JournalReports() {
    return testing::ReadSpoolFiles(folder_, Files(".journal"));
  }

  // What a start takes back with the spool's claim path.
  std::vector<std::shared_ptr<CConnectData>> Restore() {
    CReportSpool spool(&env_, &errors_, folder_, 10000, 8u << 20, kMaxRequestBytes);
    std::vector<std::shared_ptr<CConnectData>> taken;
    spool.Restore([] { return size_t{10000}; },
                  [&taken](std::vector<std::shared_ptr<CConnectData>> reports) {
                    for (auto& report : reports) taken.push_back(report);
                  });
    return taken;
  }

  testing::TempDir temp_;
  std::string folder_;
  FullDiskEnv env_;
  testing::RecordingErrorSink errors_;
  CReportStats stats_;
};

TEST_F(ReportJournalTest, TheJournalHoldsTheOpenReportsInTheirLatestRound) {
  auto journal = Journal();
  for (uint32_t n = 0; n < 5; ++n) journal->Accepted(MakeSpoolReport(n));
  // Nothing is written before a turn: Accepted only takes note.
  EXPECT_TRUE(Files(".journal").empty());
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  EXPECT_EQ(JournalReports().size(), 5u);

  journal->Ended(MakeSpoolReport(1)->guid());
  journal->Accepted(MakeSpoolReport(3, 0, 2));
  journal->Ended(MakeSpoolReport(4)->guid());
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  const auto reports = JournalReports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_TRUE(SameReport(*reports[0], *MakeSpoolReport(0)));
  EXPECT_TRUE(SameReport(*reports[1], *MakeSpoolReport(2)));
  EXPECT_TRUE(SameReport(*reports[2], *MakeSpoolReport(3, 0, 2)));
  EXPECT_EQ(stats_.Get(kJournalLost), 0u);
  EXPECT_TRUE(errors_.lines.empty());
}

// A worker's end of a report whose record is on disk is in the file when
// Ended returns, without a turn: a crash after a delivery cannot bring the
// report back. One still among the notes ends in the next batch, and so does
// a next round of it noted but not yet written.
TEST_F(ReportJournalTest, AnEndOfAWrittenReportIsInTheFileWhenEndedReturns) {
  auto journal = Journal();
  for (uint32_t n = 0; n < 4; ++n) journal->Accepted(MakeSpoolReport(n));
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  ASSERT_EQ(JournalReports().size(), 4u);

  journal->Accepted(MakeSpoolReport(4));
  journal->Accepted(MakeSpoolReport(2, 0, 2));
  journal->Ended(MakeSpoolReport(0)->guid());
  journal->Ended(MakeSpoolReport(2)->guid());
  journal->Ended(MakeSpoolReport(4)->guid());
  auto reports = JournalReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(SameReport(*reports[0], *MakeSpoolReport(1)));
  EXPECT_TRUE(SameReport(*reports[1], *MakeSpoolReport(3)));

  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  reports = JournalReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(SameReport(*reports[0], *MakeSpoolReport(1)));
  EXPECT_TRUE(SameReport(*reports[1], *MakeSpoolReport(3)));
  EXPECT_EQ(stats_.Get(kJournalLost), 0u);
  EXPECT_TRUE(errors_.lines.empty());
}

// A worker ends reports as fast as a host accepts them while the journal's
// thread turns every millisecond and compacts now and then: whatever the
// interleaving, once every Ended has returned the file holds none of them.
TEST_F(ReportJournalTest, EndsRacingTheBatchesLeaveNoEndedReportInTheFile) {
  const JournalLimits limits{1, 0, 10000, 8u << 20};
  CReportJournal journal(&env_, &errors_, &stats_, folder_, limits);
  ASSERT_TRUE(journal.Start());
  constexpr uint32_t kReports = 6000;
  std::atomic<uint32_t> accepted{0};
  std::thread worker([&journal, &accepted] {
    for (uint32_t n = 0; n < kReports; ++n) {
      while (accepted.load() <= n) std::this_thread::yield();
      journal.Ended(MakeSpoolReport(n)->guid());
    }
  });
  // Padded reports, so that a mebibyte passes and the journal compacts.
  const std::string padding(400, 'x');
  for (uint32_t n = 0; n < kReports; ++n) {
    const auto report = MakeSpoolReport(n);
    journal.Accepted(std::make_shared<CConnectData>(report->path(), 0, 0,
                                                    report->query() + "&p=" + padding, report->guid(),
                                                    1, report->time, true));
    accepted.store(n + 1);
  }
  worker.join();
  EXPECT_TRUE(JournalReports().empty());
  ASSERT_TRUE(journal.WriteNow(kWaitMs));
  EXPECT_TRUE(JournalReports().empty());
  EXPECT_EQ(stats_.Get(kJournalLost), 0u);
  EXPECT_TRUE(errors_.lines.empty());
}

// Reports a restore takes over from an ended process's file are in the
// journal when TakeOver returns, without a turn, and a worker's end of one
// of them reaches the file at once. The notes of their queueing, which carry
// the queue's own records, write nothing more, also for one that a worker
// ended before its note was applied; a report given back ends at once.
TEST_F(ReportJournalTest, TakenOverReportsAreWrittenOnce) {
  auto journal = Journal();
  std::vector<std::shared_ptr<CConnectData>> reports;
  for (uint32_t n = 0; n < 4; ++n) reports.push_back(MakeSpoolReport(n));
  journal->TakeOver(reports);
  ASSERT_EQ(JournalReports().size(), 4u);
  const std::string path = folder_ + Files(".journal").at(0);
  const size_t takenOverBytes = testing::ReadFileBytes(path).size();

  journal->Ended(MakeSpoolReport(1)->guid());
  journal->GiveBack({MakeSpoolReport(3)});
  ASSERT_EQ(JournalReports().size(), 2u);
  for (uint32_t n = 0; n < 3; ++n) journal->Accepted(MakeSpoolReport(n));
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  const auto onDisk = JournalReports();
  ASSERT_EQ(onDisk.size(), 2u);
  EXPECT_TRUE(SameReport(*onDisk[0], *MakeSpoolReport(0)));
  EXPECT_TRUE(SameReport(*onDisk[1], *MakeSpoolReport(2)));
  EXPECT_EQ(testing::ReadFileBytes(path).size(), takenOverBytes + 2 * SpoolEndRecordBytes());

  // A next round of a report taken over is written as any next round is.
  journal->Accepted(MakeSpoolReport(2, 0, 2));
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  const auto nextRound = JournalReports();
  ASSERT_EQ(nextRound.size(), 2u);
  EXPECT_TRUE(SameReport(*nextRound[1], *MakeSpoolReport(2, 0, 2)));
  EXPECT_EQ(stats_.Get(kJournalLost), 0u);
  EXPECT_TRUE(errors_.lines.empty());
}

// Delivered within its interval, as most reports are: nothing to write, and
// nothing counted, also when the disk is full.
TEST_F(ReportJournalTest, AReportThatEndsWithinItsIntervalCostsNothing) {
  auto journal = Journal();
  env_.failTemp = true;
  journal->Accepted(MakeSpoolReport(0));
  journal->Ended(MakeSpoolReport(0)->guid());
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  EXPECT_TRUE(Files(".journal").empty());
  EXPECT_EQ(stats_.Get(kJournalLost), 0u);
  EXPECT_TRUE(errors_.lines.empty());
  // One that stays open while the disk is full counts, alone.
  journal->Accepted(MakeSpoolReport(1));
  journal->Accepted(MakeSpoolReport(2));
  journal->Ended(MakeSpoolReport(2)->guid());
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  EXPECT_EQ(stats_.Get(kJournalLost), 1u);
}

// A report its queue refused right after it was noted leaves nothing in the
// journal and counts nothing, also beyond the bounds; once the thread has
// taken its note, an end record follows.
TEST_F(ReportJournalTest, ARefusedReportIsTakenBackWithoutACount) {
  auto journal = Journal(1);
  const auto first = MakeSpoolReport(0);
  const auto second = MakeSpoolReport(1);
  journal->Accepted(first);
  journal->Accepted(second);
  journal->Refused(*second);
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  ASSERT_EQ(JournalReports().size(), 1u);
  EXPECT_EQ(stats_.Get(kJournalLost), 0u);

  journal->Refused(*first);
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  EXPECT_TRUE(JournalReports().empty());
  EXPECT_EQ(stats_.Get(kJournalLost), 0u);
  EXPECT_TRUE(errors_.lines.empty());
}

TEST_F(ReportJournalTest, AStartClaimsAJournalOnlyOnceItsOwnerHasEnded) {
  auto journal = Journal();
  for (uint32_t n = 0; n < 3; ++n) journal->Accepted(MakeSpoolReport(n));
  journal->Ended(MakeSpoolReport(0)->guid());
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  EXPECT_TRUE(Restore().empty());
  ASSERT_EQ(Files(".journal").size(), 1u);

  // Destroyed without a finish, as an unload without a quit: the file stays
  // for the next start, and its lock is free.
  journal.reset();
  const auto restored = Restore();
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_TRUE(SameReport(*restored[0], *MakeSpoolReport(1)));
  EXPECT_TRUE(SameReport(*restored[1], *MakeSpoolReport(2)));
  EXPECT_TRUE(Files(".journal").empty());
  EXPECT_TRUE(Restore().empty());
}

TEST_F(ReportJournalTest, FinishAndDiscardRemoveTheFile) {
  auto journal = Journal();
  journal->Accepted(MakeSpoolReport(0));
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  ASSERT_EQ(Files(".journal").size(), 1u);
  // Discard waits for the turn that removes it.
  journal->Discard();
  EXPECT_TRUE(Files(".journal").empty());
  journal->Accepted(MakeSpoolReport(1));
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  ASSERT_EQ(JournalReports().size(), 1u);
  journal->Finish();
  EXPECT_TRUE(Files(".journal").empty());
  EXPECT_TRUE(Restore().empty());
}

TEST_F(ReportJournalTest, AJournalOfMostlyEndedReportsIsCompacted) {
  auto journal = Journal();
  // Reports of about 2 KB: well over a mebibyte goes through the journal
  // while at most 11 reports stay open.
  const std::string padding(2000, 'x');
  const auto big = [&padding](uint32_t n) {
    const auto report = MakeSpoolReport(n);
    return std::make_shared<CConnectData>(report->path(), 0, 0, report->query() + "&p=" + padding,
                                          report->guid(), 1, report->time, true);
  };
  uint64_t largest = 0;
  for (uint32_t n = 0; n < 1000; ++n) {
    journal->Accepted(big(n));
    if (n >= 10) journal->Ended(big(n - 10)->guid());
    if (n % 50 == 49) {
      ASSERT_TRUE(journal->WriteNow(kWaitMs));
      const std::vector<std::string> names = Files(".journal");
      ASSERT_EQ(names.size(), 1u);
      largest = std::max<uint64_t>(largest, testing::ReadFileBytes(folder_ + names[0]).size());
    }
  }
  // About 2 MB went in; the file never grew far beyond the floor of 1 MiB.
  EXPECT_LT(largest, 1200000u);
  const auto reports = JournalReports();
  ASSERT_EQ(reports.size(), 10u);
  EXPECT_EQ(reports.front()->guid(), big(990)->guid());
  EXPECT_TRUE(Files(".tmp").empty());
}

TEST_F(ReportJournalTest, AFailedWriteCountsItsReportsOnceAndIsTriedAgain) {
  auto journal = Journal();
  env_.failTemp = true;
  for (uint32_t n = 0; n < 4; ++n) journal->Accepted(MakeSpoolReport(n));
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  journal->Accepted(MakeSpoolReport(4));
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  EXPECT_EQ(stats_.Get(kJournalLost), 5u);
  ASSERT_EQ(errors_.lines.size(), 1u);
  EXPECT_NE(errors_.lines[0].find("journalWrite\t"), std::string::npos) << errors_.lines[0];
  EXPECT_NE(errors_.lines[0].find("\tfailed:112"), std::string::npos) << errors_.lines[0];
  EXPECT_TRUE(Files(".journal").empty());

  // The disk has room again: the next turn writes every open report.
  env_.failTemp = false;
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  EXPECT_EQ(JournalReports().size(), 5u);
  EXPECT_EQ(stats_.Get(kJournalLost), 5u);
}

TEST_F(ReportJournalTest, BeyondItsBoundsAReportLivesInMemoryOnly) {
  auto journal = Journal(3);
  for (uint32_t n = 0; n < 5; ++n) journal->Accepted(MakeSpoolReport(n));
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  EXPECT_EQ(JournalReports().size(), 3u);
  EXPECT_EQ(stats_.Get(kJournalLost), 2u);
  // A report that ended makes room.
  journal->Ended(MakeSpoolReport(0)->guid());
  journal->Accepted(MakeSpoolReport(5));
  ASSERT_TRUE(journal->WriteNow(kWaitMs));
  EXPECT_EQ(JournalReports().size(), 3u);
  EXPECT_EQ(stats_.Get(kJournalLost), 2u);
}

TEST_F(ReportJournalTest, NoFolderOrNoIntervalIsNoJournal) {
  EXPECT_FALSE(CReportJournal(&env_, &errors_, &stats_, "", {100, 0, 10, 1024}).IsEnabled());
  EXPECT_FALSE(CReportJournal(&env_, &errors_, &stats_, folder_, {0, 0, 10, 1024}).IsEnabled());
  EXPECT_FALSE(CReportJournal(&env_, &errors_, &stats_, folder_, {100, 0, 0, 1024}).IsEnabled());
  CReportJournal off(&env_, &errors_, &stats_, folder_, {0, 0, 10, 1024});
  EXPECT_FALSE(off.Start());
  off.Accepted(MakeSpoolReport(0));
  EXPECT_FALSE(off.WriteNow(10));
  EXPECT_TRUE(Files(".journal").empty());
}

}  // namespace
}  // namespace reportsdk
