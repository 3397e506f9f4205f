#pragma once
// One process lifetime of the lifetime soak: this program started again with
// kSoakLifetimeFlag loads the library, starts it, reports from several host
// threads and quits when the parent asks it to, unless the parent kills it
// first. It tells the parent what it did through a progress file, one line
// per step, each flushed at once so that a kill loses none that was written.

namespace reportsdk {
namespace reliability {

constexpr const char* kSoakLifetimeFlag = "--soak-lifetime";

// argv: program, flag, library, lifetime, threads, reports per thread,
// progress file, quit file. Host thread t reports event "soak" with the data
// "c=<lifetime>&t=<t>&i=<i>" for i from 1 (c as the cycle soak names its
// cycles), and the progress file gets:
//   started          after StartReportSDK returned true
//   try <t> <i>      before each Report
//   took <t> <i>     after a Report that returned true
//   reported         when every thread is done
//   quitting         when the quit file appeared (at most a minute later)
//   quit <result>    after QuitReportSDK
// Returns 0 when the quit succeeded.
int RunSoakLifetime(int argc, char** argv);

}  // namespace reliability
}  // namespace reportsdk
