/*
 * Turns the quit lines of a report log into labels and counters that tests can compare. The texts
 * of a log pass through a filter that picks lines by their first word and hands each one to the
 * strict parser.
 */
#include "support/summary_line.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/log_lines.h"

namespace reportsdk {
namespace test_support {

uint32_t SummaryLine::Get(const std::string& name) const {
  const auto found = counters.find(name);
  return found == counters.end() ? 0 : found->second;
}

bool ParseSummary(const std::string& text, SummaryLine* summary) {
  static const std::regex form(
      "(beforeQuit|afterQuit)\tduration:-?[0-9]+((\t[a-z]+:[0-9]+)*)");
  static const std::regex field("\t([a-z]+):([0-9]+)");
  std::smatch match;
  if (!std::regex_match(text, match, form)) return false;
  summary->label = match[1].str();
  summary->counters.clear();
  // A repeated group keeps only its last repetition, so the whole run of fields is captured as one
  // text and split here with the second pattern.
  const std::string fields = match[2].str();
  for (auto it = std::sregex_iterator(fields.begin(), fields.end(), field);
       it != std::sregex_iterator(); ++it) {
    summary->counters[(*it)[1].str()] = static_cast<uint32_t>(std::stoul((*it)[2].str()));
  }
  return true;
}

std::vector<SummaryLine> SummariesIn(const std::vector<std::string>& texts) {
  std::vector<SummaryLine> summaries;
  for (const std::string& text : texts) {
    if (text.compare(0, 10, "beforeQuit") != 0 && text.compare(0, 9, "afterQuit") != 0) continue;
    SummaryLine summary;
    EXPECT_TRUE(ParseSummary(text, &summary)) << "not a whole summary line: " << text;
    // Only a failed parse leaves the label empty; the line still enters the result under its first
    // word.
    if (summary.label.empty()) summary.label = text.substr(0, text.find('\t'));
    summaries.push_back(summary);
  }
  return summaries;
}

std::vector<SummaryLine> ReadSummaries(const std::string& reportLogPath) {
  return SummariesIn(testing::ReadLogTexts(reportLogPath));
}

}  // namespace test_support
}  // namespace reportsdk
