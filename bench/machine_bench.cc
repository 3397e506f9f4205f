// Two costs of the machine itself that the report path pays and cannot
// avoid: entering the kernel, and moving a cache line that another core
// wrote (every lock, counter and queued record that the host's thread and the
// worker share). They explain the figures beside them.

#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

void BM_SystemCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(syscall(SYS_getppid));
}

// One round: this thread writes the line, the other sees it and writes it
// back, so each round moves the line between two cores twice.
void BM_CacheLineRoundTrip(benchmark::State& state) {
  alignas(64) std::atomic<long> line{0};
  std::atomic<bool> done{false};
  std::thread partner([&] {
    long seen = 0;
    while (!done.load(std::memory_order_relaxed)) {
      const long value = line.load(std::memory_order_acquire);
      if (value != seen && value % 2 == 1) {
        seen = value + 1;
        line.store(seen, std::memory_order_release);
      }
    }
  });
  long round = 0;
  for (auto _ : state) {
    const long odd = 2 * round + 1;
    line.store(odd, std::memory_order_release);
    while (line.load(std::memory_order_acquire) != odd + 1) {
    }
    ++round;
  }
  done = true;
  partner.join();
}

BENCHMARK(BM_SystemCall);
BENCHMARK(BM_CacheLineRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
