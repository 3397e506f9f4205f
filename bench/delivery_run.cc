/*
 * Judges delivery by the lines that appear in the collector's log, not only by what Report
 * returns. RunDelivery puts start and quit around TimedRun, which waits for the warm-up report to
 * be logged before it starts the clock for the burst. One log counter serves both phases.
 */
#include "delivery_run.h"

#include <chrono>
#include <cstring>

#include "access_log.h"
#include "usual_event.h"

namespace reportsdk {
namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kWarmUpLimit(10000);
constexpr std::chrono::milliseconds kDeliveryLimit(120000);

bool ReportOne(const reportsdk_tools::SdkLibrary& sdk, bool keepAlive) {
  return sdk.Report(kAct, kData, static_cast<uint32_t>(std::strlen(kData)), keepAlive);
}

DeliveryResult Failed(const char* why) {
  DeliveryResult result;
  result.failure = why;
  return result;
}

DeliveryResult TimedRun(const reportsdk_tools::SdkLibrary& sdk, AccessLogCounter& log,
                        uint32_t reports, bool keepAlive) {
  // The log may already hold lines, so the goals are relative: with 500 there, the warm-up waits
  // for 501 and a burst of 20000 for 20501.
  const uint64_t before = log.Poll();
  if (!ReportOne(sdk, keepAlive)) return Failed("the warm-up report was refused");
  if (!WaitForLines(log, before + 1, kWarmUpLimit)) {
    return Failed("the collector did not log the warm-up report");
  }

  const uint64_t target = log.Poll() + reports;
  // Must come after the warm-up's line was read, or its connection would count even if the burst
  // never used it.
  log.ResetConnections();
  const Clock::time_point start = Clock::now();
  for (uint32_t i = 0; i < reports; ++i) {
    if (!ReportOne(sdk, keepAlive)) return Failed("a report was refused");
  }
  if (!WaitForLines(log, target, kDeliveryLimit)) {
    return Failed("the collector did not log every report in time");
  }
  DeliveryResult result;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.ok = true;
  result.reports = reports;
  result.connections = log.Connections();
  return result;
}

}  // namespace

DeliveryResult RunDelivery(const reportsdk_tools::SdkLibrary& sdk, const std::string& accessLog,
                           uint32_t reports, bool keepAlive) {
  AccessLogCounter log(accessLog);
  if (!sdk.StartReportSDK(kAppKey, kVer, kFrom)) return Failed("StartReportSDK returned false");
  // A failure in TimedRun comes back here as a result, so the started library is still quit.
  DeliveryResult result = TimedRun(sdk, log, reports, keepAlive);
  sdk.QuitReportSDK();
  return result;
}

}  // namespace bench
}  // namespace reportsdk
