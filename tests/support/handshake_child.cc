/*
 * Takes one child process from launch through readiness to its end, with two files as the signals
 * between the processes. Start builds on Launch and WaitReady, Quit on TellToQuit and Wait, and
 * the destructor on Quit. Once ended_ is set, the process is neither waited on nor killed again,
 * so exitCode_ keeps its value.
 */
#include "support/handshake_child.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "support/child_handshake.h"
#include "support/test_time.h"

namespace reportsdk {
namespace testing {
namespace {

constexpr uint32_t kEndLimitMs = 60000;

// The content of path; false when it cannot be opened.
bool ReadWhole(const std::string& path, std::string* text) {
  // An empty file that opens counts as read, so its mere presence is enough to make a child ready.
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  content << file.rdbuf();
  *text = content.str();
  return true;
}

}  // namespace

std::atomic<int> HandshakeChild::nextId_{0};

HandshakeChild::HandshakeChild(const std::string& folder) {
  // The atomic increment hands each object its own number, so children sharing a folder get ready1
  // and quit1, then ready2 and quit2.
  const std::string id = std::to_string(++nextId_);
  readyFile_ = folder + "/ready" + id;
  quitFile_ = folder + "/quit" + id;
}

HandshakeChild::HandshakeChild(std::string readyFile, std::string quitFile)
    : readyFile_(std::move(readyFile)), quitFile_(std::move(quitFile)) {}

HandshakeChild::~HandshakeChild() {
  if (launched_ && !ended_) Quit();
}

bool HandshakeChild::Launch(const std::vector<std::string>& args, bool inheritHandles) {
  // launched_ is never cleared, so one object runs at most one child; after a failed start it is
  // still false and Launch may be tried again.
  if (launched_) return false;
  launched_ = process_.Start(args, inheritHandles);
  return launched_;
}

::testing::AssertionResult HandshakeChild::Start(const std::string& flag,
                                                 std::vector<std::string> args,
                                                 bool withQuitFile, bool inheritHandles) {
  args.insert(args.begin(), flag);
  args.push_back(readyFile_);
  if (withQuitFile) args.push_back(quitFile_);
  if (!Launch(args, inheritHandles)) {
    return ::testing::AssertionFailure() << "the child " << flag << " did not start: "
                                         << startError();
  }
  return WaitReady();
}

::testing::AssertionResult HandshakeChild::WaitReady(uint32_t limitMs) {
  if (!launched_) return ::testing::AssertionFailure() << "no child was started";
  const uint32_t scaledMs = ScaledMs(limitMs);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs);
  // The pause doubles from 1 ms while it is below 10: 1, 2, 4, 8, then 16 ms for every further
  // round.
  for (uint32_t pauseMs = 1;; pauseMs = pauseMs < 10 ? 2 * pauseMs : pauseMs) {
    if (ReadWhole(readyFile_, &ready_)) return ::testing::AssertionSuccess();
    // The ready file is published by a rename before the child can end, so
    // one more look after the end sees it when it was written.
    if (!ended_ && process_.WaitFor(0, &exitCode_)) ended_ = true;
    if (ended_) {
      if (ReadWhole(readyFile_, &ready_)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure()
             << "the child ended with exit code " << exitCode_ << " before it was ready";
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "waited " << scaledMs << " ms for the child's ready file " << readyFile_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
}

int HandshakeChild::Quit() {
  TellToQuit();
  return Wait();
}

void HandshakeChild::TellToQuit() {
  if (launched_ && !ended_) WriteQuitFile(quitFile_);
}

int HandshakeChild::Wait() {
  if (!launched_) return -1;
  // Kill sets exitCode_ to -1, which is how a timeout reaches the caller.
  if (!ended_ && !WaitFor(ScaledMs(kEndLimitMs), &exitCode_)) Kill();
  return exitCode_;
}

bool HandshakeChild::WaitFor(uint32_t timeoutMs, int* exitCode) {
  // After the end has been seen, later calls answer from the stored exit code.
  if (!ended_) ended_ = process_.WaitFor(timeoutMs, &exitCode_);
  *exitCode = exitCode_;
  return ended_;
}

void HandshakeChild::Kill() {
  if (!launched_ || ended_) return;
  process_.Kill();
  ended_ = true;
  exitCode_ = -1;
}

}  // namespace testing
}  // namespace reportsdk
