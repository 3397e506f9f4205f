#pragma once

namespace reportsdk {
namespace platform {

// Whether every other thread of the process has ended by the time static
// objects are destroyed at process exit. True on Windows, where ExitProcess
// ends the other threads before libraries are detached; false on POSIX, where
// exit() runs static destructors while other threads still run.
bool OtherThreadsHaveEndedAtExit();

}  // namespace platform
}  // namespace reportsdk
