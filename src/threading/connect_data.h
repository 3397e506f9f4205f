#pragma once
// One queued report request.

#include <cstdint>
#include <string>
#include <utility>

namespace reportsdk {

// A report lives through at most kLastGeneration generations, and is given up
// once it is more than kMaxReportAgeSeconds (a week) old.
constexpr int32_t kLastGeneration = 5;
constexpr double kMaxReportAgeSeconds = 604800.0;

// Immutable after construction, so the queue and the worker that sends it may
// share it by shared pointer without a lock.
class CConnectData {
 public:
  CConnectData(std::string path, int32_t priority, int32_t method, std::string query,
               std::string guid, int32_t generation, int64_t time, bool keepAlive,
               uint32_t waitMs = 0, int64_t waitEndMs = 0)
      : path(std::move(path)),
        priority(priority),
        method(method),
        query(std::move(query)),
        guid(std::move(guid)),
        generation(generation),
        time(time),
        keepAlive(keepAlive),
        waitMs(waitMs),
        waitEndMs(waitEndMs) {}

  const std::string path;    // request path with the act parameters
  const int32_t priority;    // lower values leave the queue first
  const int32_t method;      // 1: POST with query as the body; otherwise GET
  const std::string query;   // the signed parameter text
  const std::string guid;    // the same for every resubmission of a report
  const int32_t generation;  // 1 for a first submission, one more per resubmission
  const int64_t time;        // calendar seconds of the report
  const bool keepAlive;      // the report asks for a persistent connection
  // The wait before this generation may be sent, counted from its post (0:
  // none), and the system time in milliseconds when it ends, which a report
  // kept on disk across a quit carries to the next start.
  const uint32_t waitMs;
  const int64_t waitEndMs;
};

}  // namespace reportsdk
