// Delivery throughput of the native library to nginx on loopback, with and
// without keep-alive (and with keep-alive in a build without the journal), and
// over TLS with keep-alive. The collectors' access
// logs are named by REPORTSDK_BENCH_ACCESS_LOG and
// REPORTSDK_BENCH_TLS_ACCESS_LOG; scripts/bench starts both nginx instances
// and sets them.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "delivery_run.h"
#include "sdk_library.h"

namespace {

constexpr uint32_t kReports = 20000;

void RunDeliveries(benchmark::State& state, const char* library, const char* accessLogVariable,
                   bool keepAlive) {
  const char* accessLog = std::getenv(accessLogVariable);
  if (accessLog == nullptr) {
    state.SkipWithError((std::string(accessLogVariable) + " is not set").c_str());
    return;
  }
  reportsdk_tools::SdkLibrary sdk;
  std::string error;
  if (!sdk.Load(library, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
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

void BM_Delivery(benchmark::State& state) {
  RunDeliveries(state, REPORTSDK_BENCH_NGINX_LIBRARY, "REPORTSDK_BENCH_ACCESS_LOG",
                state.range(0) != 0);
}

// Keep-alive delivery of the same build without the journal.
void BM_DeliveryJournalOff(benchmark::State& state) {
  RunDeliveries(state, REPORTSDK_BENCH_NO_JOURNAL_LIBRARY, "REPORTSDK_BENCH_ACCESS_LOG", true);
}

void BM_TlsDelivery(benchmark::State& state) {
  RunDeliveries(state, REPORTSDK_BENCH_TLS_LIBRARY, "REPORTSDK_BENCH_TLS_ACCESS_LOG", true);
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
BENCHMARK(BM_DeliveryJournalOff)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TlsDelivery)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
