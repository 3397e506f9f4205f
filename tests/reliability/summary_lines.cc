#include "summary_lines.h"

#include <gtest/gtest.h>

#include <regex>

#include "e2e_support.h"
#include "support/log_lines.h"

namespace reportsdk {
namespace reliability {

uint32_t SummaryLine::Get(const std::string& name) const {
  const auto found = counters.find(name);
  return found == counters.end() ? 0 : found->second;
}

std::vector<std::string> TextsOf(const std::string& content) { return testing::LogTextsOf(content); }

std::vector<SummaryLine> ReadSummaries(const std::string& reportLogPath) {
  return SummariesIn(LogTexts(reportLogPath));
}

std::vector<SummaryLine> SummariesIn(const std::vector<std::string>& texts) {
  static const std::regex form(
      "(beforeQuit|afterQuit)\tduration:-?[0-9]+((\t[a-z]+:[0-9]+)*)");
  static const std::regex field("\t([a-z]+):([0-9]+)");
  std::vector<SummaryLine> summaries;
  for (const std::string& text : texts) {
    if (text.compare(0, 10, "beforeQuit") != 0 && text.compare(0, 9, "afterQuit") != 0) continue;
    std::smatch match;
    EXPECT_TRUE(std::regex_match(text, match, form)) << text;
    SummaryLine summary;
    summary.label = text.substr(0, text.find('\t'));
    const std::string fields = match.size() > 2 ? match[2].str() : "";
    for (auto it = std::sregex_iterator(fields.begin(), fields.end(), field);
         it != std::sregex_iterator(); ++it) {
      summary.counters[(*it)[1].str()] = static_cast<uint32_t>(std::stoul((*it)[2].str()));
    }
    summaries.push_back(summary);
  }
  return summaries;
}

}  // namespace reliability
}  // namespace reportsdk
