#pragma once
// Reports, files and an error sink for the spool tests. Used by one test
// thread at a time.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "content/error_sink.h"
#include "platform/env.h"
#include "spool/spool_reader.h"
#include "threading/connect_data.h"

namespace reportsdk {
namespace testing {

// A report as the library queues it, told apart by n: its GUID text ends in
// n, and its query carries n.
inline std::shared_ptr<CConnectData> MakeSpoolReport(uint32_t n, int32_t priority = 0,
                                                      int32_t generation = 1,
                                                      int64_t time = 1700000000) {
  char guid[37];
  std::snprintf(guid, sizeof guid, "0badf00d-0000-4000-8000-%012x", static_cast<unsigned>(n));
  return std::make_shared<CConnectData>(
      "/c.gif?act=spool&smkdata=0", priority, 0,
      "&key=0123456789abcdef0123456789abcdef&time=1700000000&n=" + std::to_string(n), guid,
      generation, time, n % 2 == 0);
}

// The reports of the named files in folder, read without claiming them; a
// file that cannot be opened gives none.
inline std::vector<std::shared_ptr<CConnectData>> ReadSpoolFiles(
    const std::string& folder, const std::vector<std::string>& names) {
  std::vector<std::shared_ptr<CConnectData>> reports;
  for (const std::string& name : names) {
    std::FILE* file = std::fopen((folder + name).c_str(), "rb");
    if (file == nullptr) continue;
    const SpoolContents contents =
        ReadSpoolFile(platform::Env::Default(), file, 1000000, UINT64_MAX);
    for (auto& report : contents.reports) reports.push_back(report);
    std::fclose(file);
  }
  return reports;
}

inline bool EndsWith(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The names of the files in folder that end in suffix, sorted.
inline std::vector<std::string> NamesEndingIn(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  std::vector<std::string> matching;
  platform::Env::Default()->ListDirectory(folder, &names);
  for (const std::string& name : names) {
    if (EndsWith(name, suffix)) matching.push_back(name);
  }
  std::sort(matching.begin(), matching.end());
  return matching;
}

inline bool SameReport(const CConnectData& a, const CConnectData& b) {
  return a.path() == b.path() && a.priority == b.priority && a.method == b.method &&
         a.query() == b.query() && a.guid() == b.guid() && a.generation == b.generation &&
         a.time == b.time && a.keepAlive == b.keepAlive && a.waitMs == b.waitMs &&
         a.waitEndMs == b.waitEndMs;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class RecordingErrorSink : public CErrorSink {
 public:
  void WriteErrorLog(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

}  // namespace testing
}  // namespace reportsdk
