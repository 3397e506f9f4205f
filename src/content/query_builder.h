#pragma once
// The signed GET request of one report: its path, its query with the key
// digest, the GUID text that names it and its report time. Report measures
// a report on the host's thread; the library's own thread builds it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "content/error_sink.h"
#include "content/report_context.h"
#include "platform/env.h"

namespace reportsdk {

// Bytes of the query's parameters before the data but for the time's and
// the uid's, as BuildReportTexts writes them for sender.
size_t FixedParameterBytes(const CReportContext::SenderValues& sender);

// True when the path and query of a report of act and origData fit in
// maxTextBytes, measured from the lengths and one scan of the bytes that are
// encoded, before any of them is copied. The report's time is read from env's
// clock into *time once the path and the data fit (else *time is -1), since
// its text is part of the query. Any thread; keeps no state.
bool MeasureReport(std::string_view act, std::string_view origData,
                   const CReportContext::SenderValues& sender, platform::Env* env,
                   size_t maxTextBytes, int64_t* time);

// The path and query of a report that MeasureReport let through, signed with
// the key digest of act and time. May throw (memory); the library's own
// threads build a report's texts with it.
void BuildReportTexts(std::string_view act, std::string_view origData, int64_t time,
                      const CReportContext::SenderValues& sender, std::string* path,
                      std::string* query);

// The three steps at once, for one report here and now. True when all four
// outputs are valid. An empty origData or act writes a
// line to errors and returns false with path, query and guid empty and time
// -1. So does a report whose path and query together would be longer than
// maxTextBytes, without a line: it is refused before any of origData is
// copied. The clock and the GUID generator are env's.
// Bytes of act, origData and the three start texts that could break the
// request line are percent-encoded; the key and the data tests look at the
// raw texts. Runs on the caller's thread; keeps no state.
bool getReportDataHttpGet(const std::string& act, CReportContext& context,
                          std::string_view origData, std::string* path, std::string* query,
                          std::string* guid, int64_t* time, platform::Env* env,
                          CErrorSink* errors,
                          size_t maxTextBytes = std::numeric_limits<size_t>::max());

}  // namespace reportsdk
