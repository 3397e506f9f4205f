/*
 * Checks the byte layout of a spooled report from both sides: what the encoder writes has to
 * decode to an equal report, and damaged, cut or out-of-range bytes have to be refused. Decoding
 * takes two steps, first the record header, which yields the payload's length and checksum, then
 * the payload. Several tests strip the header and hand altered payloads straight to
 * DecodeSpoolPayload, so its field checks must catch the damage without a checksum's help.
 */
#include "spool/spool_format.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "spool/crc32.h"
#include "spool_test_util.h"

namespace reportsdk {
namespace {

using testing::MakeSpoolReport;
using testing::SameReport;

// The payload of a record that AppendSpoolRecord made.
std::string PayloadOf(const std::string& record) { return record.substr(kSpoolRecordHeaderSize); }

// Writes the report without asking IsSpoolable, so that one the writer should turn away still
// reaches the decoder. Gives null when either the header or the payload is refused. Length and
// checksum are checked with EXPECT because ASSERT needs a function that returns void.
std::shared_ptr<CConnectData> RoundTrip(const CConnectData& report) {
  std::string record;
  AppendSpoolRecord(report, &record);
  uint32_t length = 0;
  uint32_t crc = 0;
  if (!DecodeSpoolRecordHeader(record.data(), &length, &crc)) return nullptr;
  const std::string payload = PayloadOf(record);
  EXPECT_EQ(length, payload.size());
  EXPECT_EQ(crc, Crc32(payload.data(), payload.size()));
  return DecodeSpoolPayload(payload.data(), payload.size());
}

TEST(SpoolFormatTest, EveryFieldSurvivesARecord) {
  // The rows sit on the edges of the ranges: both ends of a 32-bit priority and of a 64-bit time,
  // methods 0 and 1, an empty query, and generation 5, the highest accepted. The minima are
  // written as a subtraction because their digits alone overflow the type before the minus
  // applies.
  const CConnectData reports[] = {
      *MakeSpoolReport(1),
      CConnectData("/c.gif?act=a&smkdata=0", -2147483647 - 1, 1, "",
                   "00000000-0000-0000-0000-000000000000", 5, -1, true),
      CConnectData("/", 2147483647, 0, "&%7E=~", MakeSpoolReport(2)->guid(), 3,
                   INT64_C(9223372036854775807), false),
      CConnectData("/c.gif?act=x", 7, 0, "&q=1", MakeSpoolReport(3)->guid(), 2,
                   -INT64_C(9223372036854775807) - 1, false),
  };
  for (const CConnectData& report : reports) {
    SCOPED_TRACE(report.path() + " " + std::to_string(report.priority));
    ASSERT_TRUE(IsSpoolable(report));
    const std::shared_ptr<CConnectData> back = RoundTrip(report);
    ASSERT_TRUE(back);
    EXPECT_TRUE(SameReport(*back, report));
  }
}

// Fields a restore refuses, because the request made of them would not be
// one well-formed line or not a report the library makes.
TEST(SpoolFormatTest, ReportsThatWouldNotMakeAWellFormedRequestAreRefused) {
  const std::string guid = MakeSpoolReport(1)->guid();
  const std::string path = "/c.gif?act=a&smkdata=0";
  const std::string query = "&key=k&time=1";
  struct Case {
    const char* name;
    CConnectData report;
  };
  // Each row spoils one field of a report that would otherwise pass, so a refusal can be laid to
  // that field. The 36 letters 'a' have a GUID's length and valid hex digits and lack only the
  // dashes. The path with a NUL is given its length, 7, or the string would end before the NUL.
  const Case cases[] = {
      {"generation 0", CConnectData(path, 0, 0, query, guid, 0, 1, false)},
      {"generation 6", CConnectData(path, 0, 0, query, guid, 6, 1, false)},
      {"negative generation", CConnectData(path, 0, 0, query, guid, -1, 1, false)},
      {"method 2", CConnectData(path, 0, 2, query, guid, 1, 1, false)},
      {"empty GUID", CConnectData(path, 0, 0, query, "", 1, 1, false)},
      {"upper-case GUID",
       CConnectData(path, 0, 0, query, "0BADF00D-0000-4000-8000-000000000001", 1, 1, false)},
      {"GUID without dashes", CConnectData(path, 0, 0, query, std::string(36, 'a'), 1, 1, false)},
      {"GUID with a space", CConnectData(path, 0, 0, query, guid.substr(0, 35) + " ", 1, 1, false)},
      {"empty path", CConnectData("", 0, 0, query, guid, 1, 1, false)},
      {"path without slash", CConnectData("c.gif?act=a", 0, 0, query, guid, 1, 1, false)},
      {"space in path", CConnectData("/c.gif?act=a b", 0, 0, query, guid, 1, 1, false)},
      {"CR LF in path", CConnectData("/c.gif?act=a\r\nX: y", 0, 0, query, guid, 1, 1, false)},
      {"NUL in path", CConnectData(std::string("/c.gif\0", 7), 0, 0, query, guid, 1, 1, false)},
      {"fragment in path", CConnectData("/c.gif#x", 0, 0, query, guid, 1, 1, false)},
      {"space in query", CConnectData(path, 0, 0, "&a=b c", guid, 1, 1, false)},
      {"line feed in query", CConnectData(path, 0, 0, "&a=b\nGET / HTTP/1.1", guid, 1, 1, false)},
      {"DEL in query", CConnectData(path, 0, 0, "&a=\x7F", guid, 1, 1, false)},
      {"high byte in query", CConnectData(path, 0, 0, "&a=\xC3\xA9", guid, 1, 1, false)},
      {"fragment in query", CConnectData(path, 0, 0, "&a=#b", guid, 1, 1, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(IsSpoolable(c.report));
    // Written anyway, by a writer that did not check: the restore refuses it.
    EXPECT_FALSE(RoundTrip(c.report));
  }
}

TEST(SpoolFormatTest, AReportTooLargeForARecordIsNotSpoolable) {
  const std::string guid = MakeSpoolReport(1)->guid();
  const std::string path = "/c.gif?act=a";
  // 33 bytes are fixed: 21 of flags, generation, priority, method and time, and 4 for the length
  // of each of the three strings. With a GUID of 36 and this path of 12 that makes 81, so a query
  // of kSpoolMaxPayloadBytes - 81 fills the payload exactly and one more byte passes the bound.
  const size_t fixed = 33 + guid.size() + path.size();
  const CConnectData fits(path, 0, 0, std::string(kSpoolMaxPayloadBytes - fixed, 'q'), guid, 1, 1,
                          false);
  const CConnectData over(path, 0, 0, std::string(kSpoolMaxPayloadBytes - fixed + 1, 'q'), guid,
                          1, 1, false);
  EXPECT_TRUE(IsSpoolable(fits));
  EXPECT_FALSE(IsSpoolable(over));
  ASSERT_TRUE(RoundTrip(fits));
}

TEST(SpoolFormatTest, APayloadMustEndWhereItsFieldsEnd) {
  std::string record;
  AppendSpoolRecord(*MakeSpoolReport(4), &record);
  const std::string payload = PayloadOf(record);
  // Tries each proper prefix, from the empty one to one byte short, so the cut falls inside and
  // between all the fields in turn.
  for (size_t size = 0; size < payload.size(); ++size) {
    EXPECT_FALSE(DecodeSpoolPayload(payload.data(), size)) << size;
  }
  const std::string longer = payload + "x";
  EXPECT_FALSE(DecodeSpoolPayload(longer.data(), longer.size()));
  // Flags other than keep-alive.
  std::string flagged = payload;
  flagged[0] = '\x02';
  EXPECT_FALSE(DecodeSpoolPayload(flagged.data(), flagged.size()));
}

TEST(SpoolFormatTest, AStringLengthBeyondThePayloadIsRefused) {
  std::string record;
  AppendSpoolRecord(*MakeSpoolReport(5), &record);
  std::string payload = PayloadOf(record);
  // The GUID length follows the 21 bytes of flags, generation, priority,
  // method and time.
  for (const uint32_t length : {37u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    // Lengths are stored low byte first. 37 is one more than a GUID has, so the string would
    // swallow the first byte of the path's length. 0xFFFFFFFF added to the offset 25 in 32 bits
    // wraps to 24, which a bounds check made of such a sum would take for inside the payload.
    for (int i = 0; i < 4; ++i) payload[21 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    EXPECT_FALSE(DecodeSpoolPayload(payload.data(), payload.size())) << length;
  }
}

TEST(SpoolFormatTest, FileHeaderCarriesItsVersionCountAndChecksum) {
  uint32_t version = 0;
  uint32_t declared = 0;
  const std::string header = EncodeSpoolFileHeader(1234);
  ASSERT_EQ(header.size(), kSpoolFileHeaderSize);
  // The return value is the header's own size, so the records begin at that offset; 0 means the
  // header was refused.
  ASSERT_EQ(DecodeSpoolFileHeader(header.data(), header.size(), &version, &declared),
            kSpoolFileHeaderSize);
  EXPECT_EQ(version, kSpoolFormatVersion);
  EXPECT_EQ(declared, 1234u);
  const std::string future = EncodeSpoolFileHeader(5, 7);
  ASSERT_EQ(DecodeSpoolFileHeader(future.data(), future.size(), &version, &declared),
            kSpoolFileHeaderSize);
  EXPECT_EQ(version, 7u);
  EXPECT_EQ(declared, 5u);
  // A file of the first version has no count.
  const std::string first = EncodeSpoolFileHeader(9, kSpoolFirstFormatVersion);
  ASSERT_EQ(first.size(), kSpoolFirstVersionHeaderSize);
  ASSERT_EQ(DecodeSpoolFileHeader(first.data(), first.size(), &version, &declared),
            kSpoolFirstVersionHeaderSize);
  EXPECT_EQ(version, kSpoolFirstFormatVersion);
  EXPECT_EQ(declared, kSpoolUndeclared);
  for (const std::string& whole : {header, first}) {
    for (size_t i = 0; i < whole.size(); ++i) {
      std::string damaged = whole;
      damaged[i] = static_cast<char>(damaged[i] ^ 0x10);
      EXPECT_EQ(DecodeSpoolFileHeader(damaged.data(), damaged.size(), &version, &declared), 0u)
          << i;
    }
    EXPECT_EQ(DecodeSpoolFileHeader(whole.data(), whole.size() - 1, &version, &declared), 0u);
  }
}

TEST(SpoolFormatTest, RecordHeaderRefusesDamageAndOverlongPayloads) {
  std::string record;
  AppendSpoolRecord(*MakeSpoolReport(6), &record);
  uint32_t length = 0;
  uint32_t crc = 0;
  for (size_t i = 0; i < kSpoolRecordHeaderSize; ++i) {
    std::string damaged = record;
    // The first 12 bytes of the header carry their own checksum, so a flip in the stored length is
    // caught before that length is used to find a payload.
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    EXPECT_FALSE(DecodeSpoolRecordHeader(damaged.data(), &length, &crc)) << i;
  }
  // A frame whose checksum matches but whose length passes the bound.
  std::string overlong = record.substr(0, 12);
  const uint32_t tooLong = kSpoolMaxPayloadBytes + 1;
  for (int i = 0; i < 4; ++i) overlong[4 + i] = static_cast<char>((tooLong >> (8 * i)) & 0xFF);
  // The checksum is computed afresh over the changed bytes; with the old one the mismatch would
  // refuse the frame and the bound on the length would go untested.
  const uint32_t frameCrc = Crc32(overlong.data(), 12);
  for (int i = 0; i < 4; ++i) overlong.push_back(static_cast<char>((frameCrc >> (8 * i)) & 0xFF));
  EXPECT_FALSE(DecodeSpoolRecordHeader(overlong.data(), &length, &crc));
}

// A waiting report keeps its wait; one that was not waiting is written as
// before waits existed (flags 0 or 1, no bytes after the query), so that
// the records of older builds and of newer ones read alike.
TEST(SpoolFormatTest, AWaitTravelsOnlyWithAWaitingReport) {
  const std::shared_ptr<CConnectData> plain = MakeSpoolReport(1);
  const CConnectData waiting(plain->path(), plain->priority, plain->method, plain->query(),
                             plain->guid(), 3, plain->time, true, 120000, INT64_C(1798207320000));
  const std::shared_ptr<CConnectData> back = RoundTrip(waiting);
  ASSERT_TRUE(back);
  EXPECT_TRUE(SameReport(*back, waiting));

  std::string record;
  AppendSpoolRecord(*plain, &record);
  const std::string payload = PayloadOf(record);
  EXPECT_EQ(payload.size(), 1 + 4 + 4 + 4 + 8 + 3 * 4 + plain->guid().size() + plain->path().size() +
                                plain->query().size());
  // The cast matters where char is signed: a flags byte with its top bit set would be negative and
  // pass as at most 1.
  EXPECT_LE(static_cast<unsigned char>(payload[0]), 1u);
  EXPECT_EQ(back->waitMs, 120000u);

  // A wait flag without its fields, or with a wait of 0, is damage.
  std::string waitingRecord;
  AppendSpoolRecord(waiting, &waitingRecord);
  std::string truncated = PayloadOf(waitingRecord);
  truncated.resize(truncated.size() - 1);
  EXPECT_FALSE(DecodeSpoolPayload(truncated.data(), truncated.size()));
  std::string zeroWait = PayloadOf(waitingRecord);
  // The wait fields are the last 12 bytes, the wait itself in the first 4 of them. Clearing just
  // those leaves the flag and the size right, so only the value 0 can cause the refusal.
  for (size_t i = zeroWait.size() - 12; i < zeroWait.size() - 8; ++i) zeroWait[i] = 0;
  EXPECT_FALSE(DecodeSpoolPayload(zeroWait.data(), zeroWait.size()));
}

}  // namespace
}  // namespace reportsdk
