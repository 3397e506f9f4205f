#pragma once
// Host threads that call every operation of the exports on one SDK object at
// once, while one more thread quits and starts it in a loop, with each call
// timed: the starvation figures print the worst waits, and the race test
// checks that every call returns and that the results and counters add up.

#include <cstdint>

#include "api/report_sdk.h"

namespace reportsdk {
namespace reliability {

enum StormCall { kStormStart, kStormReport, kStormKeepAlive, kStormQuit, kStormCallCount };

// The name of a call as the exports have it.
const char* StormCallName(StormCall call);

// What the calls of one kind did.
struct StormTally {
  uint64_t calls = 0;
  uint64_t succeeded = 0;  // answered true
  double worstMs = 0;
  uint64_t slow = 0;       // took longer than the plan's slowMs
};

struct StormPlan {
  int callers = 32;
  // Each caller's calls, or 0 to call until the cycler is done.
  uint32_t callsPerCaller = 0;
  // The cycler's start and quit pairs, or 0 to cycle for `seconds`.
  uint32_t cycles = 0;
  double seconds = 20;
  double slowMs = 0;
};

struct StormResult {
  StormTally callers[kStormCallCount];  // by call, over every caller
  StormTally cyclerStart;
  StormTally cyclerQuit;
  double seconds = 0;
};

// Runs the plan on sdk, which may be started or not; leaves it as the last
// call left it. Each caller goes through the calls in an order of its own,
// four reports to every other call, so that every kind is in flight at once.
StormResult RunExportStorm(CReportSDK& sdk, const StormPlan& plan);

}  // namespace reliability
}  // namespace reportsdk
