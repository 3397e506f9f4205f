// What the journal writes and costs on the disk, on the product's own record
// code and file calls in a temporary folder: the bytes one usual report
// costs the journal through its life (its record, then its end record), the
// write of one batch of a 100 ms interval's reports in one call, the write
// of one end record that a worker makes after a delivery, and a flush of a
// batch to the device (fdatasync on Linux), which the journal does at most
// once per REPORTSDK_JOURNAL_FLUSH_MS.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/env.h"
#include "spool/spool_format.h"
#include "threading/connect_data.h"
#include "usual_event.h"

namespace {

using Clock = std::chrono::steady_clock;
using reportsdk::CConnectData;

// Reports in one batch: a host that reports every millisecond for 100 ms.
constexpr int kBatchReports = 100;

// A report of the usual event, with the fields the library gives it: its
// path and a signed query of the usual length.
CConnectData UsualReport(uint32_t n) {
  char guid[37];
  std::snprintf(guid, sizeof guid, "0badf00d-0000-4000-8000-%012x", static_cast<unsigned>(n));
  const std::string path = std::string("/c.gif?act=") + reportsdk::bench::kAct +
                           "&smkdata=0&EC=1&enc=custom&guid=" + guid + "&sdkver=1.0.6";
  const std::string query =
      "&key=7eedc1a7274013591c4672aca990b22c&time=1797965162&uid=0&seid="
      "8dc99e84-72f6-4354-ad0e-f8f968cce84f&appkey=" + std::string(reportsdk::bench::kAppKey) +
      "&ver=2.4.1&from=bench-site&mcode=02FC00000001&pcos=9&" + reportsdk::bench::kData;
  return CConnectData(path, 0, 0, query, guid, 1, 1797965162, true);
}

std::string Batch() {
  std::string batch;
  for (int i = 0; i < kBatchReports; ++i) {
    reportsdk::AppendSpoolRecord(UsualReport(static_cast<uint32_t>(i)), &batch);
  }
  return batch;
}

// A journal file in a fresh temporary folder, unbuffered as the journal's.
class JournalFile {
 public:
  JournalFile() {
    folder_ = std::filesystem::temp_directory_path() /
              ("reportsdk-journal-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder_);
    uint32_t error = 0;
    file_ = env_->OpenProfileFile((folder_ / "bench.journal").string(), "ab",
                                  reportsdk::platform::ShareMode::kDenyWrite, &error);
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~JournalFile() {
    if (file_ != nullptr) std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::FILE* get() const { return file_; }
  reportsdk::platform::Env* env() const { return env_; }

 private:
  reportsdk::platform::Env* env_ = reportsdk::platform::Env::Default();
  std::filesystem::path folder_;
  std::FILE* file_ = nullptr;
};

void BM_JournalBytesPerReport(benchmark::State& state) {
  const CConnectData report = UsualReport(1);
  for (auto _ : state) benchmark::DoNotOptimize(reportsdk::SpoolRecordBytes(report));
  state.counters["record_bytes"] = static_cast<double>(reportsdk::SpoolRecordBytes(report));
  state.counters["end_record_bytes"] = static_cast<double>(reportsdk::SpoolEndRecordBytes());
  state.counters["bytes_per_report"] =
      static_cast<double>(reportsdk::SpoolRecordBytes(report) + reportsdk::SpoolEndRecordBytes());
}

// One write call of bytes, then (flush) its data to the device.
void RunWrites(benchmark::State& state, const std::string& bytes, bool flush) {
  JournalFile file;
  if (file.get() == nullptr) {
    state.SkipWithError("cannot open a journal file");
    return;
  }
  for (auto _ : state) {
    const Clock::time_point begin = Clock::now();
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
      state.SkipWithError("the write failed");
      return;
    }
    if (flush && !file.env()->FlushFileToDisk(file.get())) {
      state.SkipWithError("the flush failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_JournalBatchWrite(benchmark::State& state) { RunWrites(state, Batch(), false); }
void BM_JournalBatchWriteAndFlush(benchmark::State& state) { RunWrites(state, Batch(), true); }
void BM_JournalEndRecordWrite(benchmark::State& state) {
  std::string record;
  reportsdk::AppendSpoolEndRecord(UsualReport(1).guid(), &record);
  RunWrites(state, record, false);
}

BENCHMARK(BM_JournalBytesPerReport)->Iterations(1);
BENCHMARK(BM_JournalBatchWrite)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JournalEndRecordWrite)
    ->Iterations(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JournalBatchWriteAndFlush)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
