#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace reportsdk {

class CConnectData;
class CReportContext;

// The request-URI of one send attempt: the report's path, "EC=" with the
// attempt number, the report's GUID and the library version, then (for a GET)
// the query. *logLength receives the length of the part that error-log lines
// may show, which never includes the query. context may be null.
std::string BuildRequestUri(const CConnectData& report, int32_t attempt,
                            const CReportContext* context, size_t* logLength);

// How many bytes BuildRequestUri adds to the path and query of a report as
// getReportDataHttpGet makes it (a GET whose path has parameters after its
// "?", with a GUID text and a query) for the given attempt: the attempt
// number, "&enc=custom", the GUID and the library version.
size_t AddedRequestUriLength(int32_t attempt, size_t guidLength, const CReportContext* context);

}  // namespace reportsdk
