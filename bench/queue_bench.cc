// How the report queue grows: the cost of one Post plus one WaitNext with a
// given number of reports pending, and the heap each pending report takes.
// The reports are what the query builder makes for the usual event.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "center/report_center.h"
#include "content/query_builder.h"
#include "content/report_context.h"
#include "counting_allocator.h"
#include "threading/connect_data.h"
#include "threading/report_queue.h"
#include "usual_event.h"

namespace {

struct UsualReport {
  std::string path;
  std::string query;
  std::string guid;
  int64_t time = -1;
};

UsualReport BuildUsualReport() {
  using namespace reportsdk::bench;
  reportsdk::CReportContext context;
  context.SetAppInfo(kAppKey, kVer, kFrom);
  reportsdk::CReportCenter center;
  center.SetContextLink(&context);
  UsualReport report;
  reportsdk::getReportDataHttpGet(kAct, context, kData, &report.path, &report.query, &report.guid,
                                  &report.time, center.GetEnv(), &center);
  return report;
}

void Post(reportsdk::CReportQueue& queue, const UsualReport& report) {
  queue.Post(report.path, 0, 0, report.query, report.guid, 1, report.time, true);
}

void BM_PostAndWaitNext(benchmark::State& state) {
  const UsualReport report = BuildUsualReport();
  const auto pending = static_cast<size_t>(state.range(0));
  reportsdk::CReportQueue queue;

  const size_t bytesBefore = reportsdk::bench::LiveHeapBytes();
  const size_t allocationsBefore = reportsdk::bench::LiveHeapAllocations();
  for (size_t i = 0; i < pending; ++i) Post(queue, report);
  const size_t bytes = reportsdk::bench::LiveHeapBytes() - bytesBefore;
  const size_t allocations = reportsdk::bench::LiveHeapAllocations() - allocationsBefore;

  // Each round adds one report behind the others and takes the first, so the
  // queue stays at its size.
  std::shared_ptr<reportsdk::CConnectData> taken;
  for (auto _ : state) {
    Post(queue, report);
    benchmark::DoNotOptimize(queue.WaitNext(&taken));
  }
  state.counters["heap_bytes_per_report"] = static_cast<double>(bytes) / pending;
  state.counters["allocations_per_report"] = static_cast<double>(allocations) / pending;
  state.counters["query_bytes"] = static_cast<double>(report.query.size());
}

BENCHMARK(BM_PostAndWaitNext)->ArgName("pending")->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
