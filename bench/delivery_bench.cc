// Delivery throughput of the native library to nginx on loopback, with and
// without keep-alive. The collector's access log is named by
// REPORTSDK_BENCH_ACCESS_LOG; scripts/bench starts nginx and sets it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "delivery_run.h"
#include "sdk_library.h"

namespace {

constexpr uint32_t kReports = 20000;

void BM_Delivery(benchmark::State& state) {
  const char* accessLog = std::getenv("REPORTSDK_BENCH_ACCESS_LOG");
  if (accessLog == nullptr) {
    state.SkipWithError("REPORTSDK_BENCH_ACCESS_LOG is not set");
    return;
  }
  reportsdk_tools::SdkLibrary sdk;
  std::string error;
  if (!sdk.Load(REPORTSDK_BENCH_NGINX_LIBRARY, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const bool keepAlive = state.range(0) != 0;
  for (auto _ : state) {
    const reportsdk::bench::DeliveryResult result =
        reportsdk::bench::RunDelivery(sdk, accessLog, kReports, keepAlive);
    if (!result.ok) {
      state.SkipWithError(result.failure.c_str());
      return;
    }
    state.SetIterationTime(result.seconds);
    state.counters["reports"] = result.reports;
    state.counters["reports_per_second"] = result.ReportsPerSecond();
    state.counters["connections"] = static_cast<double>(result.connections);
  }
}

// One timed burst each: the figure is the burst's rate, not an average of
// many short ones.
BENCHMARK(BM_Delivery)
    ->ArgName("keep_alive")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
