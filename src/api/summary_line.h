#pragma once
// The text of a summary line of the report log, composed in storage of its
// own, so that the line written at process end needs no heap.

#include <cstddef>
#include <cstdint>
#include <string>

#include "logging/fixed_text.h"
#include "stats/report_stats.h"

namespace reportsdk {

// Used by one thread. The parts go in in the order of the line: the label
// ("beforeQuit" or "afterQuit") with "\tduration:", the duration, then each
// counter that is not 0 and the wait count when it is not 0.
class SummaryLine {
 public:
  explicit SummaryLine(bool afterQuit);
  SummaryLine(const SummaryLine&) = delete;
  SummaryLine& operator=(const SummaryLine&) = delete;

  // The duration as the C format "%.0f" wrote it.
  void AppendDuration(const std::string& text);
  // Whole seconds, which "%.0f" writes as plain digits.
  void AppendDuration(int64_t seconds);
  void AppendCounters(const uint32_t (&counters)[kStatCounterCount]);
  void AppendWait(uint32_t waiting);

  const char* data() const { return text_.data(); }
  size_t size() const { return text_.size(); }
  // True when the line did not fit its storage, which all counters, a wait
  // count and any duration leave far from full.
  bool cut() const { return text_.cut(); }

 private:
  char storage_[1024];
  FixedText text_{storage_, sizeof storage_};
};

}  // namespace reportsdk
