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
  // Ends the child at once, the way a killed process ends (no clean-up of any
  // kind runs in it), and waits for it. False when there is no child.
  bool Kill();

 private:
  std::uintptr_t process_ = 0;  // the process id on POSIX, the process handle on Windows; 0 = none
};

}  // namespace testing
}  // namespace reportsdk
