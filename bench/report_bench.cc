// What Report costs the host's thread, through the exported function of a
// started library: median and 99th percentile of single calls, once while the
// worker delivers to nginx (REPORTSDK_BENCH_ACCESS_LOG names its access log;
// with the journal and, beside it, a build without),
// once while the collector is silent and the queue grows, and once while the
// queue holds its bound of the default build and refuses every report. Then
// one and eight host threads at once while the worker delivers, into a queue
// whose bound they never reach: each thread one call every 50 µs (median and
// 99th percentile over every thread's calls), and each thread calling back to
// back (the calls of all threads per second); the paced runs also with the
// build without the journal.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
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
// Calls of each host thread in the runs with several; eight threads' worth
// stays well inside the queue's bound of 100,000, so none is refused.
constexpr int kCallsPerThread = 5000;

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

// The access log of the nginx that the delivering library sends to, or null
// with the benchmark skipped.
const char* AccessLogOrSkip(benchmark::State& state) {
  const char* accessLog = std::getenv("REPORTSDK_BENCH_ACCESS_LOG");
  if (accessLog == nullptr) state.SkipWithError("REPORTSDK_BENCH_ACCESS_LOG is not set");
  return accessLog;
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

void ReportWhileDelivering(benchmark::State& state, const char* library) {
  const char* accessLog = AccessLogOrSkip(state);
  if (accessLog == nullptr) return;
  reportsdk::bench::AccessLogCounter log(accessLog);
  const uint64_t before = log.Poll();
  SdkLibrary sdk;
  if (!LoadAndStart(state, &sdk, library)) return;
  TimeReports(state, sdk);
  const uint64_t sentWhileTiming = log.Poll() - before;
  const bool allArrived =
      reportsdk::bench::WaitForLines(log, before + kWarmUpCalls + kCalls, kDeliveryLimit);
  sdk.QuitReportSDK();
  if (!allArrived) state.SkipWithError("the collector did not log every report");
  state.counters["sent_while_timing"] = static_cast<double>(sentWhileTiming);
}

void BM_ReportWhileDelivering(benchmark::State& state) {
  ReportWhileDelivering(state, REPORTSDK_BENCH_NGINX_LIBRARY);
}

// The same build without the journal: what the journal costs the host's
// thread is the difference.
void BM_ReportWhileDeliveringJournalOff(benchmark::State& state) {
  ReportWhileDelivering(state, REPORTSDK_BENCH_NO_JOURNAL_LIBRARY);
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

// What the host threads of one run measured.
struct ThreadsRun {
  std::vector<double> micros;  // every call, sorted
  double seconds = 0;          // from the common start until the last call ended
  bool allQueued = true;
};

// Each of `threads` threads makes kCallsPerThread calls, each timed alone:
// one every kCallSpacing when paced, else back to back. The threads wait for
// one another before the first call, so that their calls overlap.
ThreadsRun ReportFromThreads(const SdkLibrary& sdk, int threads, bool paced) {
  std::vector<std::vector<double>> perThread(threads);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> allQueued{true};
  Clock::time_point start;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::vector<double>& micros = perThread[t];
      micros.reserve(kCallsPerThread);
      ++ready;
      while (!go.load(std::memory_order_acquire)) {
      }
      Clock::time_point next = start;
      for (int i = 0; i < kCallsPerThread; ++i) {
        if (paced) {
          while (Clock::now() < next) {
          }
        }
        const Clock::time_point begin = Clock::now();
        const bool queued = ReportOne(sdk);
        const Clock::time_point end = Clock::now();
        next = begin + kCallSpacing;
        if (!queued) allQueued = false;
        micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
      }
    });
  }
  while (ready.load() < threads) {
  }
  start = Clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& worker : workers) worker.join();
  ThreadsRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.allQueued = allQueued;
  for (const auto& micros : perThread) run.micros.insert(run.micros.end(), micros.begin(), micros.end());
  std::sort(run.micros.begin(), run.micros.end());
  return run;
}

// state.range(0) host threads, paced when state.range(1) is 1, with the
// journal when state.range(2) is 1 (else the build without it); the worker
// delivers to nginx throughout, and the run waits until nginx has logged
// every report, so that the next run starts with an empty queue.
void BM_ReportFromThreads(benchmark::State& state) {
  const char* accessLog = AccessLogOrSkip(state);
  if (accessLog == nullptr) return;
  const int threads = static_cast<int>(state.range(0));
  const bool paced = state.range(1) == 1;
  const char* library =
      state.range(2) == 1 ? REPORTSDK_BENCH_NGINX_LIBRARY : REPORTSDK_BENCH_NO_JOURNAL_LIBRARY;
  reportsdk::bench::AccessLogCounter log(accessLog);
  const uint64_t before = log.Poll();
  SdkLibrary sdk;
  if (!LoadAndStart(state, &sdk, library)) return;
  ThreadsRun run;
  for (auto _ : state) {
    run = ReportFromThreads(sdk, threads, paced);
    state.SetIterationTime(run.seconds);
  }
  const uint64_t calls = static_cast<uint64_t>(threads) * kCallsPerThread;
  const bool allArrived =
      reportsdk::bench::WaitForLines(log, before + kWarmUpCalls + calls, kDeliveryLimit);
  sdk.QuitReportSDK();
  if (!run.allQueued) {
    state.SkipWithError("a report was refused");
  } else if (!allArrived) {
    state.SkipWithError("the collector did not log every report");
  }
  state.counters["median_us"] = Percentile(run.micros, 0.5);
  state.counters["p99_us"] = Percentile(run.micros, 0.99);
  state.counters["max_us"] = run.micros.back();
  state.counters["calls_per_second"] = static_cast<double>(calls) / run.seconds;
}

BENCHMARK(BM_ReportWhileDelivering)
    ->Iterations(kCalls)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportWhileDeliveringJournalOff)
    ->Iterations(kCalls)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportCollectorSilent)
    ->Iterations(kCalls)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportQueueFull)->Iterations(kCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReportFromThreads)
    ->ArgNames({"threads", "paced", "journal"})
    ->Args({1, 1, 1})
    ->Args({8, 1, 1})
    ->Args({1, 1, 0})
    ->Args({8, 1, 0})
    ->Args({1, 0, 1})
    ->Args({8, 0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
