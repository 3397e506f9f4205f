#pragma once
// Other processes on the same log files: this test program started again with
// one of the flags below. Each child tells the parent it is ready by writing
// a ready file (made visible by a rename) and holds what it took until a quit
// file appears, at most a minute.

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace reportsdk {
namespace reliability {

// --hold-log-slots <base> <count> <ready> <quit>: claims count slots of base
// as the library would; the ready file lists the log paths, one a line.
constexpr const char* kHoldSlotsFlag = "--hold-log-slots";
// --claim-slot-and-vanish <base> <ready>: claims a slot, writes a line and
// ends at once without any clean-up, as a killed process leaves its files.
constexpr const char* kVanishFlag = "--claim-slot-and-vanish";
// --hold-file <path> <ready> <quit>: keeps the file open for reading, with
// the sharing that other readers of a log use.
constexpr const char* kHoldFileFlag = "--hold-file";
// --idle <ready> <quit>: does nothing but wait; started with inherited
// handles it holds whatever the parent let it inherit.
constexpr const char* kIdleFlag = "--idle";

// Runs the child named by argv[1] and returns its exit code; -1 when argv
// names none.
int RunLogChild(int argc, char** argv);

// One child as the parent sees it. Used by the test thread.
class LogChild {
 public:
  // Ready and quit files go into folder.
  explicit LogChild(std::string folder);
  // Tells a child still running to quit and waits for it.
  ~LogChild();
  LogChild(const LogChild&) = delete;
  LogChild& operator=(const LogChild&) = delete;

  // Starts the child with flag and args (the ready and quit files are
  // added) and waits until it is ready; false when it did not get there.
  // inheritHandles as for ChildProcess::Start.
  bool Start(const std::string& flag, std::vector<std::string> args, bool withQuitFile = true,
             bool inheritHandles = false);
  // What the child wrote into its ready file.
  const std::string& ready() const { return ready_; }
  // Tells the child to quit and returns its exit code.
  int Quit();
  // Waits for a child that ends by itself.
  int Wait();

 private:
  static int nextId_;
  const std::string folder_;
  std::string readyFile_;
  std::string quitFile_;
  std::string ready_;
  std::unique_ptr<testing::ChildProcess> process_;
};

}  // namespace reliability
}  // namespace reportsdk
