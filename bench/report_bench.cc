// What Report costs the host's thread, through the exported function of a
// started library: median and 99th percentile of single calls, once while the
// worker delivers to nginx (REPORTSDK_BENCH_ACCESS_LOG names its access log),
// once while the collector is silent and the queue grows, and once while the
// queue holds its bound of the default build and refuses every report.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "access_log.h"
#include "sdk_library.h"
#include "silent_collector.h"
#include "usual_event.h"

namespace {

using Clock = std::chrono::steady_clock;
using reportsdk_tools::SdkLibrary;

constexpr int kCalls = 20000;
constexpr int kWarmUpCalls = 200;
// A host reports now and then, not in a tight loop; at this spacing the
// worker, which needs a few tens of microseconds a report, is busy throughout.
constexpr auto kCallSpacing = std::chrono::microseconds(50);
constexpr std::chrono::milliseconds kDeliveryLimit(60000);
// More than the bounded library's queue holds.
constexpr uint32_t kMaxFillCalls = 100000;

bool ReportOne(const SdkLibrary& sdk) {
  using namespace reportsdk::bench;
  return sdk.Report(kAct, kData, static_cast<uint32_t>(std::strlen(kData)), true);
}

// The value below which the given share of the sorted samples lies
// (nearest rank).
double Percentile(const std::vector<double>& sorted, double share) {
  const size_t rank = static_cast<size_t>(std::ceil(share * sorted.size()));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

// Spaced calls, each timed alone; the spacing is not part of any sample.
// Every call is to give `expected` (queued, or refused by a full queue).
void TimeReports(benchmark::State& state, const SdkLibrary& sdk, bool expected = true) {
  std::vector<double> micros;
  micros.reserve(kCalls);
  Clock::time_point next = Clock::now();
  for (auto _ : state) {
    while (Clock::now() < next) {
    }
    const Clock::time_point begin = Clock::now();
    const bool queued = ReportOne(sdk);
    const Clock::time_point end = Clock::now();
    next = begin + kCallSpacing;
    if (queued != expected) {
      state.SkipWithError(expected ? "a report was refused" : "a report was queued");
      return;
    }
    const double seconds = std::chrono::duration<double>(end - begin).count();
    state.SetIterationTime(seconds);
    micros.push_back(seconds * 1e6);
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = Percentile(micros, 0.5);
  state.counters["p99_us"] = Percentile(micros, 0.99);
  state.counters["max_us"] = micros.back();
}

bool LoadAndStart(benchmark::State& state, SdkLibrary* sdk, const char* path) {
  using namespace reportsdk::bench;
  std::string error;
  if (!sdk->Load(path, &error)) {
    state.SkipWithError(error.c_str());
    return false;
  }
  if (!sdk->StartReportSDK(kAppKey, kVer, kFrom)) {
    state.SkipWithError("StartReportSDK returned false");
    return false;
  }
  // The first report of a process works out the device values and starts the
  // worker; that is paid once, not per call.
  for (int i = 0; i < kWarmUpCalls; ++i) ReportOne(*sdk);
  return true;
}

void BM_ReportWhileDelivering(benchmark::State& state) {
  const char* accessLog = std::getenv("REPORTSDK_BENCH_ACCESS_LOG");
  if (accessLog == nullptr) {
    state.SkipWithError("REPORTSDK_BENCH_ACCESS_LOG is not set");
    return;
  }
  reportsdk::bench::AccessLogCounter log(accessLog);
  const uint64_t before = log.Poll();
  SdkLibrary sdk;
  if (!LoadAndStart(state, &sdk, REPORTSDK_BENCH_NGINX_LIBRARY)) return;
  TimeReports(state, sdk);
  const uint64_t sentWhileTiming = log.Poll() - before;
  const bool allArrived =
      reportsdk::bench::WaitForLines(log, before + kWarmUpCalls + kCalls, kDeliveryLimit);
  sdk.QuitReportSDK();
  if (!allArrived) state.SkipWithError("the collector did not log every report");
  state.counters["sent_while_timing"] = static_cast<double>(sentWhileTiming);
}

void BM_ReportCollectorSilent(benchmark::State& state) {
  reportsdk::bench::SilentCollector collector(REPORTSDK_BENCH_SILENT_PORT);
  if (!collector.IsListening()) {
    state.SkipWithError("cannot listen on the silent collector's port");
    return;
  }
  SdkLibrary sdk;
  if (!LoadAndStart(state, &sdk, REPORTSDK_BENCH_SILENT_LIBRARY)) return;
  TimeReports(state, sdk);
  // Refused connections fail at once, so the quit's last attempts for the
  // queued reports take moments instead of a second each.
  collector.Close();
  sdk.QuitReportSDK();
}

// The worker holds one report in a silent exchange and the queue the
// default bound of pending ones behind it, so every timed call is refused
// and counted as overflowlost.
void BM_ReportQueueFull(benchmark::State& state) {
  reportsdk::bench::SilentCollector collector(REPORTSDK_BENCH_SILENT_PORT);
  if (!collector.IsListening()) {
    state.SkipWithError("cannot listen on the silent collector's port");
    return;
  }
  SdkLibrary sdk;
  if (!LoadAndStart(state, &sdk, REPORTSDK_BENCH_BOUNDED_LIBRARY)) return;
  uint32_t queued = kWarmUpCalls;
  while (queued < kMaxFillCalls && ReportOne(sdk)) ++queued;
  if (queued == kMaxFillCalls) {
    state.SkipWithError("the queue took every report");
  } else {
    TimeReports(state, sdk, false);
    state.counters["queued_before"] = queued;
  }
  collector.Close();
  sdk.QuitReportSDK();
}

BENCHMARK(BM_ReportWhileDelivering)
    ->Iterations(kCalls)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportCollectorSilent)
    ->Iterations(kCalls)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportQueueFull)->Iterations(kCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
