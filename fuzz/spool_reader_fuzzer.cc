// Reads arbitrary bytes as a spool file, as a start reads what an earlier
// quit (or anything else) left in the spool folder, and checks that nothing
// in them can break the library: every report it gives back has fields that
// make one well-formed request line for each attempt, there are never more
// reports than the bytes could hold, and what comes back survives being
// written and read again unchanged.
//
// Input: the file's bytes; the first byte, when there is one, also chooses
// the limit on the number of reports (1 to 256).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dispatch/request_uri.h"
#include "spool/spool_format.h"
#include "spool/spool_reader.h"
#include "threading/connect_data.h"
#include "transport/http_request.h"

namespace {

using reportsdk::CConnectData;
using reportsdk::SpoolContents;

void Require(bool condition) {
  if (!condition) std::abort();
}

// A report's smallest record: the frame header, the fixed fields, a GUID
// text and a one-byte path.
constexpr size_t kSmallestRecord = reportsdk::kSpoolRecordHeaderSize + 33 + 36 + 1;

SpoolContents ReadBytes(const uint8_t* data, size_t size, size_t maxReports) {
  // fmemopen refuses an empty buffer; a byte that is not read stands in.
  static const uint8_t kNothing = 0;
  std::FILE* file = fmemopen(const_cast<uint8_t*>(size == 0 ? &kNothing : data),
                             size == 0 ? 1 : size, "rb");
  Require(file != nullptr);
  if (size == 0) std::fgetc(file);
  SpoolContents contents =
      reportsdk::ReadSpoolFile(reportsdk::platform::Env::Default(), file, maxReports, UINT64_MAX);
  std::fclose(file);
  return contents;
}

bool IsRequestLineByte(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte >= 0x21 && byte <= 0x7E;
}

void CheckRequests(const CConnectData& report) {
  Require(reportsdk::IsSpoolable(report));
  const bool isPost = report.method == 1;
  for (int32_t attempt = 1; attempt <= 4; ++attempt) {
    size_t logLength = 0;
    const std::string target = reportsdk::BuildRequestUri(report, attempt, nullptr, &logLength);
    for (char c : target) Require(IsRequestLineByte(c));
    const std::string request =
        reportsdk::BuildRequestText(isPost, "", target, report.keepAlive, "127.0.0.1",
                                    report.query());
    const std::string line = (isPost ? "POST " : "GET ") + target + " HTTP/1.1\r\n";
    Require(request.compare(0, line.size(), line) == 0);
  }
}

bool Same(const CConnectData& a, const CConnectData& b) {
  return a.path() == b.path() && a.priority == b.priority && a.method == b.method &&
         a.query() == b.query() && a.guid() == b.guid() && a.generation == b.generation &&
         a.time == b.time && a.keepAlive == b.keepAlive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t maxReports = size == 0 ? 1 : 1 + data[0];
  const SpoolContents contents = ReadBytes(data, size, maxReports);
  Require(contents.reports.size() <= maxReports);
  Require(contents.reports.size() <= size / kSmallestRecord);
  // Bytes that give nothing are damage, unless they are a bare header.
  if (contents.reports.empty() && contents.damaged == 0) {
    Require(size == reportsdk::kSpoolFileHeaderSize ||
            size == reportsdk::kSpoolFirstVersionHeaderSize);
  }
  // Every declared record is restored or lost; without a count, each damaged
  // stretch is one lost.
  if (contents.declared == reportsdk::kSpoolUndeclared) {
    Require(contents.lost == contents.damaged);
  } else {
    Require(contents.reports.size() + contents.lost >= contents.declared);
  }

  std::string again =
      reportsdk::EncodeSpoolFileHeader(static_cast<uint32_t>(contents.reports.size()));
  for (const auto& report : contents.reports) {
    CheckRequests(*report);
    reportsdk::AppendSpoolRecord(*report, &again);
  }
  const SpoolContents reread = ReadBytes(reinterpret_cast<const uint8_t*>(again.data()),
                                         again.size(), maxReports);
  Require(reread.damaged == 0 && reread.lost == 0 &&
          reread.reports.size() == contents.reports.size());
  for (size_t i = 0; i < reread.reports.size(); ++i) {
    Require(Same(*reread.reports[i], *contents.reports[i]));
  }
  return 0;
}
