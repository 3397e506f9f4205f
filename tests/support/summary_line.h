#pragma once
// The one reader of the quit summaries of a report log for tests.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace reportsdk {
namespace test_support {

// One "beforeQuit" or "afterQuit" line: its label and its counters by name
// ("wait" included, the duration not); a counter the line leaves out reads
// as 0.
struct SummaryLine {
  std::string label;
  std::map<std::string, uint32_t> counters;
  uint32_t Get(const std::string& name) const;
};

// Reads a summary line's text (without its stamp) into *summary; false when
// it does not have the whole form "label<TAB>duration:N" and counters
// "<TAB>name:value".
bool ParseSummary(const std::string& text, SummaryLine* summary);
// The summary lines among the texts of a report log, in order. A line that
// starts as a summary but does not have the form fails the calling test.
std::vector<SummaryLine> SummariesIn(const std::vector<std::string>& texts);
// The same for a report log file, read strictly (log_lines.h).
std::vector<SummaryLine> ReadSummaries(const std::string& reportLogPath);

}  // namespace test_support
}  // namespace reportsdk
