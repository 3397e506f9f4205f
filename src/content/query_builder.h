#pragma once
// The signed GET request of one report: its path, its query with the key
// digest, the GUID text that names it and its report time.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "content/error_sink.h"
#include "content/report_context.h"
#include "platform/env.h"

namespace reportsdk {

// True when all four outputs are valid. An empty origData or act writes a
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
