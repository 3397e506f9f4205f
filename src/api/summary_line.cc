/*
 * Builds a tab-separated line by appending to a fixed buffer. Text lands in call order, so the
 * caller must add the duration first, then the counters and the wait count.
 */
#include "api/summary_line.h"

namespace reportsdk {

SummaryLine::SummaryLine(bool afterQuit) {
  text_.Append(afterQuit ? "afterQuit\tduration:" : "beforeQuit\tduration:");
}

void SummaryLine::AppendDuration(const std::string& text) { text_.Append(text.data(), text.size()); }

void SummaryLine::AppendDuration(int64_t seconds) { text_.AppendSigned(seconds); }

void SummaryLine::AppendCounters(const uint32_t (&counters)[kStatCounterCount]) {
  for (int i = 0; i < kStatCounterCount; ++i) {
    // A counter of 3 adds a tab, its name and ":3"; one at 0 leaves no trace.
    if (counters[i] == 0) continue;
    text_.Append("\t", 1);
    text_.Append(StatCounterName(static_cast<StatCounter>(i)));
    text_.Append(":", 1);
    text_.AppendUnsigned(counters[i]);
  }
}

void SummaryLine::AppendWait(uint32_t waiting) {
  if (waiting == 0) return;
  text_.Append("\twait:");
  text_.AppendUnsigned(waiting);
}

}  // namespace reportsdk
