#pragma once
// The child side of the multi-process slot tests: this program started with
// kSlotChildFlag claims a log slot, tells the parent which file it got, and
// holds the slot until the parent asks it to quit.

namespace reportsdk {
namespace testing {

constexpr const char* kSlotChildFlag = "--log-slot-child";

// argv: program, flag, log base path, ready file, quit file. Writes the log
// path it opened into the ready file (made visible by a rename), waits for the
// quit file to appear (at most a minute), closes the log. Returns the exit
// code: 0 when a log was open.
int RunSlotChild(int argc, char** argv);

}  // namespace testing
}  // namespace reportsdk
