#pragma once
// The child side of the multi-process end-to-end tests: this program started
// with kHostChildFlag is a host of its own that loads the library, reports,
// and quits when its parent says so.

namespace reportsdk {
namespace e2e {

constexpr const char* kHostChildFlag = "--host-child";

// argv: program, flag, library, tag, count, ready file, quit file. Loads the
// library, starts it, reports count events "child" with the data
// "h=<tag>&n=<i>", writes the number it had accepted into the ready file,
// waits (at most a minute) for the quit file and quits. Returns 0 when every
// call succeeded.
int RunHostChild(int argc, char** argv);

}  // namespace e2e
}  // namespace reportsdk
