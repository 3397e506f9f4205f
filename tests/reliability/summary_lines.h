#pragma once
// The quit summaries of a report log, taken apart.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace reportsdk {
namespace reliability {

// One "beforeQuit" or "afterQuit" line: its label and its counters by name
// ("wait" included); a counter the line leaves out reads as 0.
struct SummaryLine {
  std::string label;
  std::map<std::string, uint32_t> counters;
  uint32_t Get(const std::string& name) const;
};

// The texts of log lines (split at CR LF) without their time stamps.
std::vector<std::string> TextsOf(const std::string& content);
// The same for a whole log file; empty when it cannot be read.
using e2e::LogTexts;
// The summary lines among the texts of a report log, in order. A line that
// does not have the summary form fails the calling test.
std::vector<SummaryLine> SummariesIn(const std::vector<std::string>& texts);
// The same for a report log file.
std::vector<SummaryLine> ReadSummaries(const std::string& reportLogPath);

}  // namespace reliability
}  // namespace reportsdk
