#include "support/child_handshake.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/thread.h"

namespace reportsdk {
namespace testing {
namespace {

constexpr uint32_t kPollMs = 10;
constexpr int kMaxPolls = 6000;

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

void WriteReadyFile(const std::string& readyFile, const std::string& text) {
  const std::string pending = readyFile + ".tmp";
  std::ofstream(pending, std::ios::binary) << text;
  std::rename(pending.c_str(), readyFile.c_str());
}

void WaitForQuitFile(const std::string& quitFile) {
  for (int poll = 0; poll < kMaxPolls && !Exists(quitFile); ++poll) platform::SleepMs(kPollMs);
}

bool ReadReadyFile(const std::string& readyFile, std::string* text) {
  for (int poll = 0; poll < kMaxPolls; ++poll) {
    std::ifstream file(readyFile, std::ios::binary);
    if (file) {
      std::ostringstream content;
      content << file.rdbuf();
      *text = content.str();
      return true;
    }
    platform::SleepMs(kPollMs);
  }
  return false;
}

void WriteQuitFile(const std::string& quitFile) { std::ofstream(quitFile).put('q'); }

}  // namespace testing
}  // namespace reportsdk
