/*
 * Implements both sides of the handshake with plain files that are polled, so the two processes
 * share nothing but the paths.
 */
#include "support/child_handshake.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/raw_thread.h"
#include "support/test_time.h"

namespace reportsdk {
namespace testing {
namespace {

constexpr uint32_t kPollMs = 10;
constexpr uint32_t kLimitMs = 60000;

// The limit as a number of polls: 60000 / 10 gives 6000 when the scale is 1. Only the sleeps are
// counted, so slow file access makes the real wait longer.
uint32_t MaxPolls() { return ScaledMs(kLimitMs) / kPollMs; }

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

void WriteReadyFile(const std::string& readyFile, const std::string& text) {
  const std::string pending = readyFile + ".tmp";
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before the rename publishes it.
  std::ofstream(pending, std::ios::binary) << text;
  std::rename(pending.c_str(), readyFile.c_str());
}

bool WaitForQuitFile(const std::string& quitFile) {
  for (uint32_t poll = 0; poll < MaxPolls(); ++poll) {
    if (Exists(quitFile)) return true;
    platform::SleepMs(kPollMs);
  }
  // One more look, for a file that appeared during the last sleep.
  return Exists(quitFile);
}

bool ReadReadyFile(const std::string& readyFile, std::string* text) {
  for (uint32_t poll = 0; poll < MaxPolls(); ++poll) {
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
