#pragma once
// Other processes on the same log files: this test program started again with
// one of the flags below. Each child tells the parent it is ready by writing
// a ready file (made visible by a rename) and holds what it took until a quit
// file appears, at most a minute.

#include "support/handshake_child.h"

namespace reportsdk {
namespace reliability {

// --hold-log-slots <base> <count> <ready> <quit>: claims count slots of base
// as the library would; the ready file lists the log paths, one a line. Ends
// with 0 when every log was still open at the quit.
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

// One child as the parent sees it.
using LogChild = testing::HandshakeChild;

}  // namespace reliability
}  // namespace reportsdk
