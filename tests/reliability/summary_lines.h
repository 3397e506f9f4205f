#pragma once
// The quit summaries of a report log (tests/support/summary_line.h) under the
// names the reliability tests use.

#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/summary_line.h"

namespace reportsdk {
namespace reliability {

using test_support::ReadSummaries;
using test_support::SummariesIn;
using test_support::SummaryLine;
// The texts of log lines (split at CR LF) without their time stamps.
std::vector<std::string> TextsOf(const std::string& content);
// The same for a whole log file; empty when it cannot be read.
using e2e::LogTexts;

}  // namespace reliability
}  // namespace reportsdk
