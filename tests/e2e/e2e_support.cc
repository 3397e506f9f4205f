/*
 * Locates the library's logs and spool folders, clears them between tests, and turns their
 * contents and request-URIs into values a test can compare. Paths build on LogFolder and
 * SpoolRoot, so removing and reading address the same files. Spool reading runs from SpoolFolders
 * through SpoolFileNames to a filter by file ending. The functions keep no results between calls,
 * so each call looks at the disk afresh and can serve as a polling condition.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/env.h"
#include "spool/spool_test_util.h"
#include "support/log_lines.h"

namespace reportsdk {
namespace e2e {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string LogFolder() {
  std::string folder;
  if (!platform::Env::Default()->AppDataFolder(&folder) || folder.empty()) return "log/";
  return folder + "/larkvale/zeb/log/reportsdk/";
}

std::string ReportLogPath() { return LogFolder() + "report.log"; }
std::string ErrorLogPath() { return LogFolder() + "err/report_err.log"; }

void RemoveLogs() {
  std::remove(ReportLogPath().c_str());
  std::remove(ErrorLogPath().c_str());
}

std::string SpoolRoot() {
  std::string folder;
  if (!platform::Env::Default()->LocalAppDataFolder(&folder) || folder.empty()) return "spool/";
  return folder + "/larkvale/zeb/log/reportsdk/spool/";
}

std::vector<std::string> SpoolFolders() {
  std::vector<std::string> names;
  platform::Env::Default()->ListDirectory(SpoolRoot(), &names);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SpoolFileNames() {
  std::vector<std::string> files;
  for (const std::string& folder : SpoolFolders()) {
    std::vector<std::string> names;
    platform::Env::Default()->ListDirectory(SpoolRoot() + folder, &names);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) files.push_back(folder + "/" + name);
  }
  return files;
}

void RemoveSpoolFiles() {
  // SpoolFileNames returns the complete list before the first removal, so no folder is listed
  // while it changes. The endpoint folders themselves stay.
  for (const std::string& name : SpoolFileNames()) std::remove((SpoolRoot() + name).c_str());
}

namespace {

std::vector<std::shared_ptr<CConnectData>> ReportsInFilesEndingIn(
    const std::vector<std::string>& suffixes) {
  std::vector<std::string> whole;
  for (const std::string& name : SpoolFileNames()) {
    for (const std::string& suffix : suffixes) {
      // The length test must come first: the subtraction is unsigned and would wrap for a name
      // shorter than the suffix. For "a/1.claim" and ".claim" the comparison starts at 9 - 6 = 3.
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        // No suffix passed below is the ending of another, so a file is listed once; overlapping
        // suffixes would list it twice.
        whole.push_back(name);
      }
    }
  }
  return testing::ReadSpoolFiles(SpoolRoot(), whole);
}

}  // namespace

std::vector<std::shared_ptr<CConnectData>> SpooledReports() {
  return ReportsInFilesEndingIn({".spool", ".claim"});
}

std::vector<std::shared_ptr<CConnectData>> ReportsOnDisk() {
  return ReportsInFilesEndingIn({".spool", ".claim", ".journal"});
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\r\n\r\nb" gives "a", "" and "b", while a final CR LF adds no empty line. A lone LF stays
  // inside its line.
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
  lines->clear();
  // Binary mode keeps the CR LF pairs that LinesOf splits at; text mode on Windows would turn them
  // into LF.
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::stringstream content;
  content << file.rdbuf();
  *lines = LinesOf(content.str());
  return true;
}

std::string WithoutStamp(const std::string& line) {
  return testing::HasStampForm(line) ? line.substr(testing::kStampLength) : "";
}

std::vector<std::string> LogTexts(const std::string& path) { return testing::ReadLogTexts(path); }

std::vector<std::string> SummaryLines() {
  std::vector<std::string> summaries;
  for (const std::string& text : LogTexts(ReportLogPath())) {
    if (text.compare(0, 9, "afterQuit") == 0 || text.compare(0, 10, "beforeQuit") == 0) {
      // The duration differs from run to run, so a fixed N, also for a negative number, lets tests
      // compare whole lines.
      summaries.push_back(std::regex_replace(text, std::regex("duration:-?[0-9]+"), "duration:N"));
    }
  }
  return summaries;
}

std::vector<std::string> ErrorMessages() {
  std::vector<std::string> messages;
  for (const std::string& text : LogTexts(ErrorLogPath())) {
    // The prefix is 36 GUID characters and a tab, so a message starts at 37 and must not be empty.
    // A mismatch doesn't stop the loop, but it fails the test even when a WaitFor condition made
    // the call.
    EXPECT_TRUE(text.size() > 37 && IsGuidText(text.substr(0, 36)) && text[36] == '\t') << text;
    messages.push_back(text.size() > 37 ? text.substr(37) : text);
  }
  return messages;
}

::testing::AssertionResult WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs) {
  // Unqualified testing is reportsdk::testing here; GoogleTest's namespace needs the leading
  // colons.
  return testing::WaitFor("what the collectors or the logs should show", condition, timeoutMs);
}

std::string ParsedUri::Get(const std::string& name) const {
  for (const auto& parameter : parameters) {
    if (parameter.first == name) return parameter.second;
  }
  return "";
}

std::vector<std::string> ParsedUri::Names() const {
  std::vector<std::string> names;
  for (const auto& parameter : parameters) names.push_back(parameter.first);
  return names;
}

ParsedUri ParseUri(const std::string& uri) {
  ParsedUri parsed;
  const size_t question = uri.find('?');
  // Without a question mark, npos as the length makes the whole URI the path.
  parsed.path = uri.substr(0, question);
  if (question == std::string::npos) return parsed;
  std::stringstream query(uri.substr(question + 1));
  std::string item;
  while (std::getline(query, item, '&')) {
    const size_t equals = item.find('=');
    // Only the first equals sign splits: "a=b=c" gives "a" and "b=c", and "a" alone gets an empty
    // value. Percent escapes stay undecoded.
    parsed.parameters.emplace_back(item.substr(0, equals),
                                   equals == std::string::npos ? "" : item.substr(equals + 1));
  }
  return parsed;
}

bool IsGuidText(const std::string& text) {
  static const std::regex guid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  return std::regex_match(text, guid);
}

}  // namespace e2e
}  // namespace reportsdk
