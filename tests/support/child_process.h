#pragma once
// Runs this test program again as a child process, for tests that need a
// second process on the same files. One file per backend.

#include <cstdint>
#include <string>
#include <vector>

namespace reportsdk {
namespace testing {

// Used by the test thread only.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Waits for a child that is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the test program with args after its own name; false when it
  // cannot, or when the child started before has not been waited for. With
  // inheritHandles the Windows child inherits every inheritable handle, as
  // CreateProcess with bInheritHandles does for a host; a POSIX child always
  // inherits what is not close-on-exec.
  bool Start(const std::vector<std::string>& args, bool inheritHandles = false);
  // Waits for the child to end: its exit code, or -1 when there is no child.
  int Wait();
  // Waits at most timeoutMs: true, with the exit code in *exitCode (-1 when
  // the child did not end by returning or exiting), once it has ended; false
  // while it still runs.
  bool WaitFor(uint32_t timeoutMs, int* exitCode);
  // Ends a child that still runs and waits for it.
  void Kill();
  // Why the last Start returned false, with the system's error code.
  const std::string& startError() const { return startError_; }

 private:
  std::string startError_;
  std::uintptr_t process_ = 0;  // the process id on POSIX, the process handle on Windows; 0 = none
};

}  // namespace testing
}  // namespace reportsdk
