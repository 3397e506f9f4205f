#include "access_log.h"

#include <cstring>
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
  // Seeking back to where the last read ended drops the stream's buffer and
  // end-of-file mark, so that every C runtime reads what was appended since.
  if (std::fseek(file_, offset_, SEEK_SET) != 0) return lines_;
  char chunk[65536];
  size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, file_)) > 0) {
    offset_ += static_cast<long>(count);
    Consume(chunk, chunk + count);
  }
  return lines_;
}

void AccessLogCounter::Consume(const char* at, const char* end) {
  while (at < end) {
    const auto* newline = static_cast<const char*>(std::memchr(at, '\n', end - at));
    const char* lineEnd = newline != nullptr ? newline : end;
    if (!fieldDone_) {
      const auto* tab = static_cast<const char*>(std::memchr(at, '\t', lineEnd - at));
      field_.append(at, tab != nullptr ? tab : lineEnd);
      fieldDone_ = tab != nullptr;
    }
    if (newline == nullptr) return;
    ++lines_;
    connections_.insert(field_);
    field_.clear();
    fieldDone_ = false;
    at = newline + 1;
  }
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
