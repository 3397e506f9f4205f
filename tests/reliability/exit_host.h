#pragma once
// A host that ends its process while the library is started and threads are
// busy, as a hostile but realistic host does: this test program started again
// with --exit-host <case> <library> <ready file> <seed>. The child loads the
// library, starts it, sends a few reports, sets its case going, writes the
// ready file and returns from main without a quit (unless its case says
// otherwise), leaving the library loaded.

#include <string>

namespace reportsdk {
namespace reliability {

constexpr const char* kExitHostFlag = "--exit-host";

// The cases, by the name the child is given.
// Three host threads call Report without a pause.
constexpr const char* kExitWhileReporting = "reporting";
// Every request fails at once, so the worker writes error lines without a
// pause; the host has queued enough reports to keep it at that.
constexpr const char* kExitWhileLogging = "logging";
// A host thread reads the C runtime's clock and local time without a pause,
// holding its time-zone lock most of the time.
constexpr const char* kExitWhileReadingTime = "reading-time";
// The host quits, then returns while a thread still calls Report; static
// destructors, one made before the library's first call and one after it,
// call Report and QuitReportSDK.
constexpr const char* kExitWithStaticCallersAfterQuit = "static-callers-after-quit";
// The same without the quit and the thread (whose reports would make the
// static destructor's quit a long one): the library is still started when
// main returns.
constexpr const char* kExitWithStaticCallersWhileStarted = "static-callers-while-started";

// Runs the host named by argv and returns what its main returns; -1 when
// argv names none.
int RunExitHost(int argc, char** argv);

}  // namespace reliability
}  // namespace reportsdk
