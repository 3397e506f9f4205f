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
  void TakeLine(const std::string& line);

  const std::string path_;
  std::FILE* file_ = nullptr;
  uint64_t lines_ = 0;
  std::string partialLine_;
  std::set<std::string> connections_;
};

// Polls log every millisecond until it holds `lines` lines; false when limit
// runs out first.
bool WaitForLines(AccessLogCounter& log, uint64_t lines, std::chrono::milliseconds limit);

}  // namespace bench
}  // namespace reportsdk
