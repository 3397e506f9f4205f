#pragma once
// The child side of the multi-process spool tests: this program started with
// kSpoolChildFlag saves or restores reports in a spool folder that other
// processes use at the same time, after a go file appears, and tells the
// parent what it did through a ready file.

namespace reportsdk {
namespace testing {

constexpr const char* kSpoolChildFlag = "--spool-child";

// argv: program, flag, role, folder, first, count, go file, ready file.
// Role "save": saves the reports first to first + count - 1, one file each.
// Role "restore": restores count times. The ready file lists the GUID texts
// of the reports saved or restored, one a line. Returns 0 when it got to the
// end without an error line; the error lines go to standard error.
int RunSpoolChild(int argc, char** argv);

}  // namespace testing
}  // namespace reportsdk
