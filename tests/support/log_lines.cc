/*
 * Splits a log's bytes at CR LF and strips the stamp from each line, marking what breaks the
 * format instead of dropping it. ReadLogTexts loads a file for LogTextsOf, which has HasStampForm
 * judge each line.
 */
#include "support/log_lines.h"

#include <fstream>
#include <iterator>

namespace reportsdk {
namespace testing {

bool HasStampForm(const std::string& line) {
  // Each d stands for one digit and other characters must match exactly; ranges are not checked,
  // so month 99 passes.
  static const char kForm[] = "dddd/dd/dd dd:dd:dd.ddd\t";
  if (line.size() < kStampLength) return false;
  for (size_t i = 0; i < kStampLength; ++i) {
    const bool matches =
        kForm[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == kForm[i];
    if (!matches) return false;
  }
  return true;
}

std::vector<std::string> LogTextsOf(const std::string& content, const std::string& stamp) {
  std::vector<std::string> texts;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    const bool ended = end != std::string::npos;
    if (!ended) end = content.size();
    const std::string line = content.substr(start, end - start);
    // An unended tail moves start to the content's size, which ends the loop.
    start = ended ? end + 2 : end;
    const bool stamped =
        HasStampForm(line) && (stamp.empty() || line.compare(0, kStampLength, stamp) == 0);
    if (line.empty() && ended) {
      texts.push_back(line);
    } else if (ended && stamped) {
      texts.push_back(line.substr(kStampLength));
    } else {
      texts.push_back(kMalformed + line);
    }
  }
  return texts;
}

std::vector<std::string> ReadLogTexts(const std::string& path, const std::string& stamp) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  return LogTextsOf(std::string(std::istreambuf_iterator<char>(file), {}), stamp);
}

}  // namespace testing
}  // namespace reportsdk
