#pragma once
// The parent's side of a child process of this test program that takes part
// in the file handshake (child_handshake.h): the child publishes a ready file
// when it holds what the test needs, and keeps it until a quit file appears.
// Every wait has a limit that scales with the machine (test_time.h).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace reportsdk {
namespace testing {

// Used by the thread that made it; several threads may each run their own.
class HandshakeChild {
 public:
  // Ready and quit files go into folder, named apart for every child.
  explicit HandshakeChild(const std::string& folder);
  // With ready and quit files of fixed names, for a child that cannot be
  // told them (a test of this program run as the child).
  HandshakeChild(std::string readyFile, std::string quitFile);
  // Tells a child still running to quit and waits for it; kills it when it
  // has not ended a minute later.
  ~HandshakeChild();
  HandshakeChild(const HandshakeChild&) = delete;
  HandshakeChild& operator=(const HandshakeChild&) = delete;

  const std::string& readyFile() const { return readyFile_; }
  const std::string& quitFile() const { return quitFile_; }

  // Starts this program with args, which name readyFile() and quitFile()
  // where the child expects them, and does not wait; false when it cannot,
  // with the reason in startError(). inheritHandles as for ChildProcess::Start.
  bool Launch(const std::vector<std::string>& args, bool inheritHandles = false);
  // Launches flag, args, the ready file and (withQuitFile) the quit file,
  // and waits until the child is ready.
  ::testing::AssertionResult Start(const std::string& flag, std::vector<std::string> args,
                                   bool withQuitFile = true, bool inheritHandles = false);
  // Waits until the ready file is there and reads it into ready(). A child
  // that ends just after it published the file is ready too: the file is
  // looked for once more when the child is seen to have ended. Fails, with
  // the child's exit code, when it ended without the file or was not ready
  // within ScaledMs(limitMs).
  ::testing::AssertionResult WaitReady(uint32_t limitMs = 60000);
  // What the child wrote into its ready file.
  const std::string& ready() const { return ready_; }

  // Tells the child to quit and returns its exit code (-1 when it had to be
  // killed after a minute, or never started).
  int Quit();
  // Tells the child to quit without waiting for it.
  void TellToQuit();
  // Waits for a child that ends by itself: its exit code, -1 when it had to
  // be killed after a minute.
  int Wait();
  // Waits at most timeoutMs, as ChildProcess::WaitFor.
  bool WaitFor(uint32_t timeoutMs, int* exitCode);
  // Ends the child at once, as a crash or a task manager would.
  void Kill();
  // Whether the child has been waited for: exit code in exitCode().
  bool ended() const { return ended_; }
  int exitCode() const { return exitCode_; }
  const std::string& startError() const { return process_.startError(); }

 private:
  static std::atomic<int> nextId_;  // children made on several threads at once are named apart
  std::string readyFile_;
  std::string quitFile_;
  std::string ready_;
  ChildProcess process_;
  bool launched_ = false;
  bool ended_ = false;
  int exitCode_ = -1;
};

}  // namespace testing
}  // namespace reportsdk
