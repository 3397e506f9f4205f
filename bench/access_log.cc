#include "access_log.h"

#include <thread>
#include <utility>

namespace reportsdk {
namespace bench {

AccessLogCounter::AccessLogCounter(std::string path) : path_(std::move(path)) {}

AccessLogCounter::~AccessLogCounter() {
  if (file_ != nullptr) std::fclose(file_);
}

uint64_t AccessLogCounter::Poll() {
  if (file_ == nullptr) file_ = std::fopen(path_.c_str(), "rb");
  if (file_ == nullptr) return 0;
  // The stream stays at its offset; clearing the end-of-file mark lets it read
  // what was appended since.
  std::clearerr(file_);
  char chunk[65536];
  size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, file_)) > 0) {
    for (size_t i = 0; i < count; ++i) {
      if (chunk[i] == '\n') {
        TakeLine(partialLine_);
        partialLine_.clear();
      } else {
        partialLine_ += chunk[i];
      }
    }
  }
  return lines_;
}

void AccessLogCounter::TakeLine(const std::string& line) {
  ++lines_;
  connections_.insert(line.substr(0, line.find('\t')));
}

bool WaitForLines(AccessLogCounter& log, uint64_t lines, std::chrono::milliseconds limit) {
  // A millisecond is short against the runs that wait here, and long enough
  // that following the log costs the worker nothing.
  constexpr auto kPollInterval = std::chrono::milliseconds(1);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (log.Poll() < lines) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

}  // namespace bench
}  // namespace reportsdk
