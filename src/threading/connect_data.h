#pragma once
// One queued report request.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace reportsdk {

// A report lives through at most kLastGeneration generations, and is given up
// once it is more than kMaxReportAgeSeconds (a week) old.
constexpr int32_t kLastGeneration = 5;
constexpr double kMaxReportAgeSeconds = 604800.0;

// Shared by shared pointer, without a lock, between the thread that made it,
// its queue, the worker that sends it, the journal's thread and a quit.
//
// A record is either made with its texts (a next round, a report taken back
// from disk) or made by Report with the parts of a report it accepted, in a
// subclass that builds the texts (key digest, GUID, joined query) once, for
// whichever library thread asks for them first: the worker before it sends,
// the journal's thread before it writes, a quit before it keeps the report on
// disk. Everything but the texts is fixed at construction; the texts are
// written once, by the build, and the build's end is published by state_
// (release) before anyone reads them (acquire).
class CConnectData {
 public:
  CConnectData(std::string path, int32_t priority, int32_t method, std::string query,
               std::string guid, int32_t generation, int64_t time, bool keepAlive,
               uint32_t waitMs = 0, int64_t waitEndMs = 0);
  // A copy carries the texts of other, built first if need be.
  CConnectData(const CConnectData& other);
  CConnectData& operator=(const CConnectData&) = delete;
  virtual ~CConnectData();

  // True when the texts are there. The first call builds them; a call while
  // another thread builds waits for that build. A build that failed (memory
  // ran out) stays failed, and then the texts are empty.
  bool Build() const;

  // Each builds first when the texts are not there yet.
  const std::string& path() const;   // request path with the act parameters
  const std::string& query() const;  // the signed parameter text
  const std::string& guid() const;   // the same for every resubmission of a report

  const int32_t priority;    // lower values leave the queue first
  const int32_t method;      // 1: POST with query as the body; otherwise GET
  const int32_t generation;  // 1 for a first submission, one more per resubmission
  const int64_t time;        // calendar seconds of the report
  const bool keepAlive;      // the report asks for a persistent connection
  // The wait before this generation may be sent, counted from its post (0:
  // none), and the system time in milliseconds when it ends, which a report
  // kept on disk across a quit carries to the next start.
  const uint32_t waitMs;
  const int64_t waitEndMs;

 protected:
  // A first submission whose texts BuildTexts makes on the first Build.
  CConnectData(int32_t priority, int64_t time, bool keepAlive);

 private:
  enum State : int { kUnbuilt, kBuilding, kBuilt, kFailed };

  // Makes the three texts; may throw. Called at most once, and only for a
  // record made without its texts.
  virtual void BuildTexts(std::string* path, std::string* query, std::string* guid) const;

  mutable std::atomic<int> state_;
  mutable std::string path_;
  mutable std::string query_;
  mutable std::string guid_;
};

}  // namespace reportsdk
