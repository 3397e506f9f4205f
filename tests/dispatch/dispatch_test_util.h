#pragma once
// Reading what the library wrote (logs, counters) and what a scripted
// collector received, and waiting for worker threads to get somewhere.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "stats/report_stats.h"
#include "support/bounded_wait.h"
#include "support/log_lines.h"
#include "support/request_parts.h"
#include "support/scripted_collector.h"

namespace reportsdk {
namespace test_support {

// The stamp of every log line written under FakeEnv.
constexpr char kStamp[] = "2024/03/05 07:08:09.010\t";
constexpr size_t kGuidTextLength = 36;

// The bounded wait of tests/support under the name these tests use.
inline ::testing::AssertionResult WaitUntil(const std::function<bool()>& condition,
                                            uint32_t timeoutMs = testing::kDefaultWaitMs) {
  return testing::WaitFor("the worker's state", condition, timeoutMs);
}

// The log folder of an application-data folder given with '/' separators.
inline std::string LogFolderIn(const std::string& appDataFolder) {
  return appDataFolder + "/larkvale/zeb/log/reportsdk/";
}
inline std::string ReportLogIn(const std::string& appDataFolder) {
  return LogFolderIn(appDataFolder) + "report.log";
}
inline std::string ErrorLogIn(const std::string& appDataFolder) {
  return LogFolderIn(appDataFolder) + "err/report_err.log";
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The lines of a log, each without its stamp and CR LF; a line with another
// stamp or no line end shows as "<malformed> " and the line.
inline std::vector<std::string> LogTexts(const std::string& path) {
  return testing::ReadLogTexts(path, kStamp);
}

// The error-log lines without the stamp and without the GUID text and tab in
// front of each message.
inline std::vector<std::string> ErrorTexts(const std::string& path) {
  std::vector<std::string> texts;
  for (const std::string& line : LogTexts(path)) {
    if (line.size() > kGuidTextLength && line[kGuidTextLength] == '\t') {
      texts.push_back(line.substr(kGuidTextLength + 1));
    } else {
      texts.push_back("<malformed> " + line);
    }
  }
  return texts;
}

// The counters that are not 0, in summary-line form ("firstreport:1\t...").
inline std::string CounterText(CReportStats& stats) {
  std::string text;
  for (int i = 0; i < kStatCounterCount; ++i) {
    const StatCounter counter = static_cast<StatCounter>(i);
    const uint32_t value = stats.Get(counter);
    if (value == 0) continue;
    if (!text.empty()) text += '\t';
    text += StatCounterName(counter) + std::string(":") + std::to_string(value);
  }
  return text;
}

// The request-URI of a recorded request (request_parts.h).
inline std::string RequestTarget(const RecordedRequest& request) { return UriOf(request.text); }

// The value of one header field of a recorded request; empty when absent.
inline std::string HeaderValue(const RecordedRequest& request, const std::string& name) {
  return HeaderValue(request.text, name);
}

// The value of one parameter of a request-URI; empty when absent.
inline std::string UriParameter(const std::string& uri, const std::string& name) {
  for (const char separator : {'?', '&'}) {
    const std::string key = separator + name + "=";
    const size_t at = uri.find(key);
    if (at == std::string::npos) continue;
    const size_t start = at + key.size();
    return uri.substr(start, uri.find('&', start) - start);
  }
  return std::string();
}

// Each request as "guid:EC@Host", in arrival order.
inline std::vector<std::string> DescribeAttempts(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> attempts;
  for (const RecordedRequest& request : requests) {
    const std::string target = RequestTarget(request);
    attempts.push_back(UriParameter(target, "guid") + ":" + UriParameter(target, "EC") + "@" +
                       HeaderValue(request, "Host"));
  }
  return attempts;
}

}  // namespace test_support
}  // namespace reportsdk
