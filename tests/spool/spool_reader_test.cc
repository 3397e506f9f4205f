#include "spool/spool_reader.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spool/spool_format.h"
#include "spool_test_util.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace {

using testing::MakeSpoolReport;
using testing::SameReport;

constexpr size_t kNoLimit = 1000000;

// A spool file's bytes and where each of its records begins and ends.
struct SpoolImage {
  std::string bytes;
  std::vector<std::pair<size_t, size_t>> records;
  std::vector<std::shared_ptr<CConnectData>> reports;
};

SpoolImage MakeImage(uint32_t count, uint32_t version = kSpoolFormatVersion) {
  SpoolImage image;
  image.bytes = EncodeSpoolFileHeader(count, version);
  for (uint32_t i = 0; i < count; ++i) {
    image.reports.push_back(MakeSpoolReport(i, static_cast<int32_t>(i % 3) - 1, 1 + i % 5));
    const size_t start = image.bytes.size();
    AppendSpoolRecord(*image.reports.back(), &image.bytes);
    image.records.emplace_back(start, image.bytes.size());
  }
  return image;
}

class SpoolReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.valid()); }

  SpoolContents Read(const std::string& bytes, size_t maxReports = kNoLimit,
                     uint64_t maxBytes = UINT64_MAX) {
    const std::string path = temp_.text() + "/file.spool";
    testing::WriteFileBytes(path, bytes);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return SpoolContents();
    SpoolContents contents = ReadSpoolFile(&env_, file, maxReports, maxBytes);
    std::fclose(file);
    return contents;
  }

  // The real backend, whose reads fail from the failingRead-th one on (0:
  // never), as a disk that gives an error part-way through a file does.
  class FailingReadEnv : public platform::EnvWrapper {
   public:
    FailingReadEnv() : EnvWrapper(platform::Env::Default()) {}
    size_t ReadFromStream(std::FILE* stream, char* buffer, size_t size, uint32_t* error) override {
      if (failingRead != 0 && ++reads >= failingRead) {
        *error = platform::kErrorReadFault;
        return 0;
      }
      return EnvWrapper::ReadFromStream(stream, buffer, size, error);
    }
    uint32_t failingRead = 0;
    uint32_t reads = 0;
  };

  testing::TempDir temp_;
  FailingReadEnv env_;
};

TEST_F(SpoolReaderTest, AWholeFileGivesEveryReportInOrder) {
  const SpoolImage image = MakeImage(50);
  const SpoolContents contents = Read(image.bytes);
  EXPECT_EQ(contents.damaged, 0u);
  EXPECT_EQ(contents.version, kSpoolFormatVersion);
  ASSERT_EQ(contents.reports.size(), 50u);
  for (size_t i = 0; i < 50; ++i) EXPECT_TRUE(SameReport(*contents.reports[i], *image.reports[i]));
}

TEST_F(SpoolReaderTest, AHeaderWithoutRecordsIsAnEmptyWholeFile) {
  const SpoolContents contents = Read(EncodeSpoolFileHeader(0));
  EXPECT_EQ(contents.damaged, 0u);
  EXPECT_EQ(contents.lost, 0u);
  EXPECT_TRUE(contents.reports.empty());
}

// What the disk may hold of a file whose writer declared 100 records: each
// record not back intact counts as lost, however the damage looks.
TEST_F(SpoolReaderTest, LostReportsAreTheDeclaredOnesThatDidNotComeBack) {
  const SpoolImage image = MakeImage(100);
  std::string flipped = image.bytes;
  flipped[image.records[10].first + 20] ^= 0x01;
  const std::string garbage = image.bytes.substr(0, image.records[50].first) + "junk" +
                              image.bytes.substr(image.records[50].first);
  struct Case {
    const char* name;
    std::string bytes;
    size_t restored;
    uint32_t lost;
  };
  const Case cases[] = {
      {"whole", image.bytes, 100, 0},
      {"header only", image.bytes.substr(0, kSpoolFileHeaderSize), 0, 100},
      {"cut after 30 records", image.bytes.substr(0, image.records[29].second + 5), 30, 70},
      {"one record flipped", flipped, 99, 1},
      {"garbage between records", garbage, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SpoolContents contents = Read(c.bytes);
    EXPECT_EQ(contents.reports.size(), c.restored);
    EXPECT_EQ(contents.declared, 100u);
    EXPECT_EQ(contents.lost, c.lost);
    EXPECT_EQ(contents.reports.size() + contents.lost, 100u);
  }
}

// A file of the first version, without a count, is read as before: its
// damaged stretches count as lost.
TEST_F(SpoolReaderTest, AFileOfTheFirstVersionIsStillRead) {
  const SpoolImage image = MakeImage(10, kSpoolFirstFormatVersion);
  const SpoolContents whole = Read(image.bytes);
  EXPECT_EQ(whole.version, kSpoolFirstFormatVersion);
  ASSERT_EQ(whole.reports.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_TRUE(SameReport(*whole.reports[i], *image.reports[i]));
  EXPECT_EQ(whole.declared, kSpoolUndeclared);
  const SpoolContents cut = Read(image.bytes.substr(0, image.records[6].second + 3));
  EXPECT_EQ(cut.reports.size(), 7u);
  EXPECT_EQ(cut.lost, 1u);
}

// Cut at every offset, a file gives exactly the records that lie wholly
// before the cut, and counts the cut record (or header) as damaged.
TEST_F(SpoolReaderTest, AFileCutAtAnyByteGivesOnlyTheWholeRecordsBeforeTheCut) {
  const SpoolImage image = MakeImage(6);
  for (size_t cut = 0; cut <= image.bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const SpoolContents contents = Read(image.bytes.substr(0, cut));
    size_t whole = 0;
    bool atBoundary = cut == kSpoolFileHeaderSize;
    const bool headerWhole = cut >= kSpoolFileHeaderSize;
    for (const auto& record : image.records) {
      if (record.second <= cut) ++whole;
      if (record.second == cut) atBoundary = true;
    }
    ASSERT_EQ(contents.reports.size(), whole);
    for (size_t i = 0; i < whole; ++i) {
      EXPECT_TRUE(SameReport(*contents.reports[i], *image.reports[i]));
    }
    EXPECT_EQ(contents.damaged, atBoundary ? 0u : 1u);
    // With its header whole, the file tells how many records the cut cost.
    EXPECT_EQ(contents.lost, headerWhole ? 6u - whole : 1u);
  }
}

// Random bytes changed: never a report that was not written, never one twice,
// and every record whose bytes are untouched still comes back.
TEST_F(SpoolReaderTest, ChangedBytesCostOnlyTheRecordsTheyHit) {
  const SpoolImage image = MakeImage(20);
  std::mt19937 random(20240611);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::string bytes = image.bytes;
    std::vector<bool> touched(image.records.size(), false);
    const int changes = 1 + static_cast<int>(random() % 6);
    for (int c = 0; c < changes; ++c) {
      const size_t at = random() % bytes.size();
      bytes[at] = static_cast<char>(bytes[at] ^ (1 + random() % 255));
      for (size_t r = 0; r < image.records.size(); ++r) {
        if (at >= image.records[r].first && at < image.records[r].second) touched[r] = true;
      }
    }
    const SpoolContents contents = Read(bytes);
    size_t next = 0;
    for (const auto& report : contents.reports) {
      // In file order, each one an original record.
      while (next < image.reports.size() && !SameReport(*report, *image.reports[next])) {
        EXPECT_TRUE(touched[next]) << "record " << next << " was lost without damage";
        ++next;
      }
      ASSERT_LT(next, image.reports.size()) << "a report that was never written";
      ++next;
    }
    for (; next < image.reports.size(); ++next) {
      EXPECT_TRUE(touched[next]) << "record " << next << " was lost without damage";
    }
    EXPECT_GE(contents.damaged, 1u);
  }
}

TEST_F(SpoolReaderTest, RecordsAfterGarbageAreFoundAgain) {
  const SpoolImage image = MakeImage(3);
  // The reader looks for the next record in 64 KiB steps from the byte after
  // the damage begins; 65529 bytes of garbage put the next frame header
  // across the end of the first step.
  for (const size_t length : {size_t(17), size_t(65529), size_t(70000)}) {
    SCOPED_TRACE(length);
    // A stray start of a marker first.
    std::string garbage = std::string("\xA5\x5A\xC3", 3) + std::string(length - 3, 'g');
    const std::string bytes = image.bytes.substr(0, image.records[1].first) + garbage +
                              image.bytes.substr(image.records[1].first);
    const SpoolContents contents = Read(bytes);
    ASSERT_EQ(contents.reports.size(), 3u);
    EXPECT_EQ(contents.damaged, 1u);
  }
}

TEST_F(SpoolReaderTest, FilesThatAreNotSpoolFilesGiveNothing) {
  const std::string cases[] = {"", "hello, world\r\n", std::string(100000, '\0'),
                               std::string(4096, '\xA5')};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    const SpoolContents contents = Read(bytes);
    EXPECT_TRUE(contents.reports.empty());
    EXPECT_EQ(contents.damaged, 1u);
    EXPECT_EQ(contents.version, 0u);
  }
}

TEST_F(SpoolReaderTest, ADamagedFileHeaderDoesNotCostTheRecords) {
  SpoolImage image = MakeImage(4);
  image.bytes[3] = 'X';
  const SpoolContents contents = Read(image.bytes);
  EXPECT_EQ(contents.reports.size(), 4u);
  EXPECT_EQ(contents.damaged, 1u);
  EXPECT_EQ(contents.version, 0u);
}

TEST_F(SpoolReaderTest, AFutureVersionIsNotReadButItsRecordsAreCounted) {
  const SpoolImage image = MakeImage(5, kSpoolFormatVersion + 1);
  const SpoolContents contents = Read(image.bytes);
  EXPECT_TRUE(contents.reports.empty());
  EXPECT_EQ(contents.damaged, 5u);
  EXPECT_EQ(contents.version, kSpoolFormatVersion + 1);
}

TEST_F(SpoolReaderTest, NoMoreThanTheLimitIsRead) {
  const SpoolImage image = MakeImage(10);
  const SpoolContents contents = Read(image.bytes, 7);
  EXPECT_EQ(contents.reports.size(), 7u);
  EXPECT_EQ(contents.damaged, 1u);
  EXPECT_EQ(Read(image.bytes, 10).damaged, 0u);
}

// The second read of a file of 500 records fails: what was read before is
// intact, and the failure is told apart from the end of the file.
TEST_F(SpoolReaderTest, AReadErrorPartWayIsNotTheEndOfTheFile) {
  const SpoolImage image = MakeImage(500);
  env_.failingRead = 2;
  const SpoolContents failed = Read(image.bytes);
  EXPECT_EQ(failed.readError, platform::kErrorReadFault);
  EXPECT_LT(failed.reports.size(), 500u);
  env_.failingRead = 0;
  const SpoolContents whole = Read(image.bytes);
  EXPECT_EQ(whole.readError, 0u);
  EXPECT_EQ(whole.reports.size(), 500u);
}

// A file longer than what its limit of reports can fill is read only up to
// the bound of bytes: the rest is one damaged stretch, never read.
TEST_F(SpoolReaderTest, BeyondTheBoundOfBytesNothingIsRead) {
  const SpoolImage image = MakeImage(10);
  const size_t bound = image.records[4].second;
  const SpoolContents cut = Read(image.bytes, kNoLimit, bound);
  EXPECT_EQ(cut.reports.size(), 5u);
  EXPECT_EQ(cut.damaged, 1u);
  EXPECT_EQ(cut.readError, 0u);
  const SpoolContents exact = Read(image.bytes, kNoLimit, image.bytes.size());
  EXPECT_EQ(exact.reports.size(), 10u);
  EXPECT_EQ(exact.damaged, 0u);
}

// A frame header that promises the largest payload, in a file of a few bytes:
// it ends as a cut record, without holding that much memory.
TEST_F(SpoolReaderTest, APayloadLongerThanTheFileIsACutRecord) {
  SpoolImage image = MakeImage(1);
  std::string big;
  AppendSpoolRecord(CConnectData("/c.gif?act=a", 0, 0, std::string(kSpoolMaxPayloadBytes - 100, 'q'),
                                 MakeSpoolReport(9)->guid(), 1, 1, false),
                    &big);
  const std::string bytes = image.bytes + big.substr(0, kSpoolRecordHeaderSize + 10);
  const SpoolContents contents = Read(bytes);
  EXPECT_EQ(contents.reports.size(), 1u);
  EXPECT_EQ(contents.damaged, 1u);
}

// A journal: a header without a count, the records of reports as they come,
// a record of a later round of one, and end records.
struct JournalImage {
  std::string bytes;
  std::vector<size_t> recordEnds;  // where each record ends
};

JournalImage MakeJournal() {
  JournalImage image;
  image.bytes = EncodeSpoolFileHeader(kSpoolUndeclared);
  const auto add = [&image](const std::string& record) {
    image.bytes += record;
    image.recordEnds.push_back(image.bytes.size());
  };
  for (uint32_t n = 0; n < 4; ++n) {
    std::string record;
    AppendSpoolRecord(*MakeSpoolReport(n), &record);
    add(record);
  }
  std::string record;
  AppendSpoolEndRecord(MakeSpoolReport(1)->guid(), &record);
  add(record);
  record.clear();
  AppendSpoolRecord(*MakeSpoolReport(2, 0, 3), &record);
  add(record);
  record.clear();
  // The end of a report this journal never held changes nothing.
  AppendSpoolEndRecord(MakeSpoolReport(9)->guid(), &record);
  add(record);
  return image;
}

TEST_F(SpoolReaderTest, AJournalGivesTheOpenReportsInTheirLatestRound) {
  const SpoolContents contents = Read(MakeJournal().bytes);
  ASSERT_EQ(contents.reports.size(), 3u);
  EXPECT_TRUE(SameReport(*contents.reports[0], *MakeSpoolReport(0)));
  EXPECT_TRUE(SameReport(*contents.reports[1], *MakeSpoolReport(2, 0, 3)));
  EXPECT_TRUE(SameReport(*contents.reports[2], *MakeSpoolReport(3)));
  EXPECT_EQ(contents.damaged, 0u);
  EXPECT_EQ(contents.lost, 0u);
  EXPECT_EQ(contents.declared, kSpoolUndeclared);
}

TEST_F(SpoolReaderTest, AJournalCutAtAnyByteGivesWhatItsWholeRecordsSay) {
  const JournalImage image = MakeJournal();
  // What the whole records up to each end leave open.
  const std::vector<std::vector<std::shared_ptr<CConnectData>>> openAfter = {
      {MakeSpoolReport(0)},
      {MakeSpoolReport(0), MakeSpoolReport(1)},
      {MakeSpoolReport(0), MakeSpoolReport(1), MakeSpoolReport(2)},
      {MakeSpoolReport(0), MakeSpoolReport(1), MakeSpoolReport(2), MakeSpoolReport(3)},
      {MakeSpoolReport(0), MakeSpoolReport(2), MakeSpoolReport(3)},
      {MakeSpoolReport(0), MakeSpoolReport(2, 0, 3), MakeSpoolReport(3)},
      {MakeSpoolReport(0), MakeSpoolReport(2, 0, 3), MakeSpoolReport(3)}};
  for (size_t cut = kSpoolFileHeaderSize; cut <= image.bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    size_t whole = 0;
    while (whole < image.recordEnds.size() && image.recordEnds[whole] <= cut) ++whole;
    const SpoolContents contents = Read(image.bytes.substr(0, cut));
    const std::vector<std::shared_ptr<CConnectData>> none;
    const auto& expected = whole == 0 ? none : openAfter[whole - 1];
    ASSERT_EQ(contents.reports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(SameReport(*contents.reports[i], *expected[i])) << i;
    }
    const bool torn = whole == 0 ? cut != kSpoolFileHeaderSize : image.recordEnds[whole - 1] != cut;
    EXPECT_EQ(contents.damaged, torn ? 1u : 0u);
  }
}

TEST_F(SpoolReaderTest, TheLimitCountsTheReportsAJournalHoldsOpen) {
  // Four open at most at any point, though five records of reports.
  const SpoolContents contents = Read(MakeJournal().bytes, 4);
  EXPECT_EQ(contents.reports.size(), 3u);
  EXPECT_EQ(contents.damaged, 0u);
  EXPECT_EQ(Read(MakeJournal().bytes, 3).damaged, 1u);
}

}  // namespace
}  // namespace reportsdk
