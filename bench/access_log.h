#pragma once
// Follows the collector's access log, one line per request it answered.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

namespace reportsdk {
namespace bench {

// Used by one thread. Reads only what was appended since the last look, so a
// poll costs the same however long the log has grown.
class AccessLogCounter {
 public:
  explicit AccessLogCounter(std::string path);
  ~AccessLogCounter();
  AccessLogCounter(const AccessLogCounter&) = delete;
  AccessLogCounter& operator=(const AccessLogCounter&) = delete;

  // Reads what the collector has appended and returns the number of complete
  // lines so far; 0 while the file cannot be opened.
  uint64_t Poll();
  // Forgets the connections seen so far.
  void ResetConnections() { connections_.clear(); }
  // The distinct connection numbers (the first field of a line) since the
  // last reset.
  size_t Connections() const { return connections_.size(); }

 private:
  // Counts the lines in [at, end) and notes their first fields; a line cut
  // at end is continued by the next call.
  void Consume(const char* at, const char* end);

  const std::string path_;
  std::FILE* file_ = nullptr;
  long offset_ = 0;           // bytes read so far
  uint64_t lines_ = 0;
  std::string field_;         // the first field of the line being read
  bool fieldDone_ = false;    // its tab has been seen
  std::set<std::string> connections_;
};

// Polls log every millisecond until it holds `lines` lines; false when limit
// runs out first.
bool WaitForLines(AccessLogCounter& log, uint64_t lines, std::chrono::milliseconds limit);

}  // namespace bench
}  // namespace reportsdk
