/*
 * Puts one SDK object under load from many caller threads while the thread that runs the plan
 * starts and quits it in a loop. Each caller walks the same round of calls from a different
 * offset, and each call is timed into a tally that belongs to that caller and kind of call. When
 * the cycler has finished, it raises a flag, joins the callers and only then merges their tallies
 * into the result.
 */
#include "export_storm.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace reportsdk {
namespace reliability {
namespace {

using Clock = std::chrono::steady_clock;

// A caller's round: every call, and reports most often, as hosts make them.
constexpr StormCall kRound[] = {kStormReport, kStormReport,    kStormStart, kStormReport,
                                kStormQuit,   kStormKeepAlive, kStormReport};
// A caller's n grows by 7 between its keep-alive calls, so n % 4 still reaches all four values:
// caller 0 has n = 5, 12, 19, 26 and uses entries 1, 0, 3, 2.
constexpr uint32_t kKeepAliveTimeouts[] = {0, 1000, 60000, 0xFFFFFFFFu};

// Times one call into tally; returns its answer.
template <typename Call>
bool Timed(StormTally* tally, double slowMs, Call call) {
  const Clock::time_point begin = Clock::now();
  const bool answer = call();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  ++tally->calls;
  if (answer) ++tally->succeeded;
  if (ms > tally->worstMs) tally->worstMs = ms;
  // A slowMs of 0 turns this count off; the worst time is kept either way.
  if (slowMs > 0 && ms > slowMs) ++tally->slow;
  return answer;
}

void Add(StormTally* total, const StormTally& part) {
  total->calls += part.calls;
  total->succeeded += part.succeeded;
  total->slow += part.slow;
  // The counts add up, but the worst wait is the larger of the two.
  if (part.worstMs > total->worstMs) total->worstMs = part.worstMs;
}

bool Call(CReportSDK& sdk, StormCall call, int caller, uint64_t n) {
  switch (call) {
    case kStormStart:
      return sdk.Start("storm", "1", "caller");
    case kStormReport: {
      const std::string data = "c=" + std::to_string(caller) + "&n=" + std::to_string(n);
      return sdk.Submit("storm", data, n % 2 == 0);
    }
    case kStormKeepAlive:
      return sdk.UpdateKeepAliveTimeout(kKeepAliveTimeouts[n % 4]);
    case kStormQuit:
    case kStormCallCount:
      break;
  }
  return sdk.Quit();
}

}  // namespace

const char* StormCallName(StormCall call) {
  static const char* const kNames[] = {"StartReportSDK", "Report", "SetKeepAliveTimeout",
                                       "QuitReportSDK"};
  // The names stand in the order of the enum, and kStormCallCount has no entry, so it must not be
  // passed.
  return kNames[call];
}

StormResult RunExportStorm(CReportSDK& sdk, const StormPlan& plan) {
  constexpr size_t kRoundLength = sizeof kRound / sizeof kRound[0];
  std::atomic<bool> cyclerDone{false};
  // Each caller's tallies, written by that caller alone until it is joined.
  std::vector<std::vector<StormTally>> tallies(plan.callers,
                                               std::vector<StormTally>(kStormCallCount));
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> callers;
  for (int c = 0; c < plan.callers; ++c) {
    callers.emplace_back([&, c] {
      for (uint64_t n = 0;; ++n) {
        // With a fixed number of calls the cycler's flag is ignored, so callers may go on after
        // the cycling ends.
        if (plan.callsPerCaller != 0 ? n == plan.callsPerCaller : cyclerDone.load()) break;
        // Caller 0 begins with a report, caller 2 with a start and caller 4 with a quit.
        const StormCall call = kRound[(c + n) % kRoundLength];
        Timed(&tallies[c][call], plan.slowMs, [&] { return Call(sdk, call, c, n); });
      }
    });
  }
  StormResult result;
  const auto cycling = [&](uint32_t done) {
    // Asked only between pairs, so a start by the cycler is followed by its quit even when the
    // time runs out in between.
    if (plan.cycles != 0) return done < plan.cycles;
    return std::chrono::duration<double>(Clock::now() - start).count() < plan.seconds;
  };
  for (uint32_t cycle = 0; cycling(cycle); ++cycle) {
    // Callers start and quit the same object, so either call here may rightly answer false.
    Timed(&result.cyclerStart, plan.slowMs, [&] { return sdk.Start("storm", "1", "cycler"); });
    Timed(&result.cyclerQuit, plan.slowMs, [&] { return sdk.Quit(); });
  }
  // Has to come before the joins: callers without a fixed number of calls loop until they see it.
  cyclerDone = true;
  for (std::thread& caller : callers) caller.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const auto& ofCaller : tallies) {
    for (int call = 0; call < kStormCallCount; ++call) Add(&result.callers[call], ofCaller[call]);
  }
  return result;
}

}  // namespace reliability
}  // namespace reportsdk
