// Measures the figures of docs/reliability.md: how long a quit takes with
// reports pending, what a queued report costs in memory, how the queue grows
// while the collector stays silent, and how long a report takes to be given
// up, what keeping reports on disk for the next start costs, what an outage
// of the collector costs and loses, and how long calls wait while threads
// call every export and one quits and starts in a loop. It runs the
// library's own code in this process with the product's
// platform layer; only the application-data folder is a temporary one, and
// the collector and its fallback addresses are loopback peers on the port of
// this build (nothing listens there while the tests run only if they do not
// run at the same time).
//
//   reliability_figures quit-latency <collector> <pending>
//   reliability_figures quit-table
//   reliability_figures memory <reports> <data bytes>
//   reliability_figures backlog <seconds> <reports per second>
//   reliability_figures given-up refuse|silent
//   reliability_figures spool <reports> <data bytes>
//   reliability_figures starvation <callers> <seconds>
//   reliability_figures outage refuse|503 <seconds> <scale>
//   reliability_figures outage-table
//
// <collector> is healthy, refuse, silent, trickle, endless or lookup-hangs (the
// collector host's name lookups never answer). Each prints one
// "figure:" line of name=value pairs; quit-table prints the rows of a table
// of quit-latency for every collector with 0, 1,000 and 10,000 pending, and
// outage-table one of outage for outages of 10 s, 1 min, 10 min and 1 h.
// An outage of <seconds> runs <scale> times faster than it would: the
// outage and the build's waits between rounds are both divided by it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/report_sdk.h"
#include "api/spool_location.h"
#include "build_settings.h"
#include "center/report_center.h"
#include "collector_set.h"
#include "content/query_builder.h"
#include "content/report_context.h"
#include "dispatch/dispatch_manager.h"
#include "export_storm.h"
#include "logging/log_paths.h"
#include "platform/raw_thread.h"
#include "policy/server_policy.h"
#include "spool/report_spool.h"
#include "stats/report_stats.h"
#include "summary_lines.h"
#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace {

// Heap bytes and blocks the program holds, counted by the global operator
// new and delete below, which every allocation of the library goes through.
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> liveBlocks{0};
constexpr size_t kHeader = 16;  // keeps the alignment of malloc

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  liveBytes += static_cast<int64_t>(size);
  ++liveBlocks;
  return static_cast<char*>(block) + kHeader;
}

void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  char* block = static_cast<char*>(pointer) - kHeader;
  liveBytes -= static_cast<int64_t>(*reinterpret_cast<std::size_t*>(block));
  --liveBlocks;
  std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace reportsdk {
namespace reliability {
namespace {

using Clock = std::chrono::steady_clock;
using test_support::CollectorAction;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string DataOfSize(size_t bytes, uint32_t n) {
  std::string data = "n=" + std::to_string(n) + "&pad=";
  if (data.size() < bytes) data.append(bytes - data.size(), 'p');
  return data;
}

// The figures' Env: the test's application-data folder, the collector host
// name resolved to loopback, and lookups of that name that can be made to
// hang for good, as a name server that stops answering does.
class FiguresEnv : public testing::FakeEnv {
 public:
  std::atomic<bool> lookupsHang{false};

  int ResolveAddress(const char* host, const char* service, addrinfo** result) override {
    if (lookupsHang && std::string(host) == settings::kCollectorHost) {
      for (;;) platform::SleepMs(1000);
    }
    return FakeEnv::ResolveAddress(host, service, result);
  }
};

// A 200 answer, for the collectors that send one slowly or never finish it.
constexpr char kOkResponse[] = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok";

// The peers of one measurement on all eight addresses: healthy ones answer
// 200 at once, silent ones read the request and never answer, trickling ones
// send their answer a byte every 900 ms, endless ones announce a huge body
// and keep sending it; with "refuse" nothing listens, so every connection is
// refused.
std::unique_ptr<CollectorSet> StartPeers(const std::string& kind) {
  if (kind == "refuse") return nullptr;
  auto peers = std::make_unique<CollectorSet>(settings::kCollectorPort);
  if (!peers->listening()) {
    std::fprintf(stderr, "cannot listen on port %u\n", settings::kCollectorPort);
    std::exit(2);
  }
  if (kind == "healthy" || kind == "lookup-hangs") {
    peers->SetResponder(
        [](const std::string& request) { return CollectorAction::Ok(WantsKeepAlive(request)); });
  } else if (kind == "silent") {
    // Close well after the library gave up.
    peers->SetDefaultAction(CollectorAction::Silence(1500));
  } else if (kind == "trickle") {
    peers->SetDefaultAction(CollectorAction::Trickle(kOkResponse, 900));
  } else if (kind == "endless") {
    peers->SetDefaultAction(CollectorAction::Endless(
        "HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\n", std::string(65536, 'x')));
  } else {
    std::fprintf(stderr, "unknown collector %s\n", kind.c_str());
    std::exit(2);
  }
  return peers;
}

// The report centre and dispatch manager of one start, driven directly so
// that a measurement can read the queue and the counters, and can end the
// process without the quit that a long backlog would make last for hours.
// Used by the main thread; the worker it starts reaches the centre only
// through the centre's own locks.
class Engine {
 public:
  explicit Engine(platform::Env* env) : context_(env), center_(env), manager_(&center_) {
    context_.SetAppInfo("figures", "1.0", "figures");
    center_.SetContextLink(&context_);
    manager_.Start();
  }

  // What Report does once the strategy has let the report through.
  void Report(const std::string& data) {
    std::string path, query, guid;
    int64_t time = -1;
    if (!getReportDataHttpGet("figure", context_, data, &path, &query, &guid, &time,
                              center_.GetEnv(), &center_)) {
      std::exit(3);
    }
    manager_.EnqueueReport(path, query, center_.GetPolicy().GetCollectorHost(), 0, guid, time,
                           false);
  }

  uint32_t Pending() { return manager_.GetPendingCount(); }
  uint32_t Count(StatCounter counter) { return center_.GetStats().Get(counter); }
  uint32_t Attempts() { return Count(kFirstConnect) + Count(kResumeConnect); }
  void SetRetryDelays(const RetryDelays& delays) { center_.GetPolicy().SetRetryDelays(delays); }
  void Stop() { manager_.Stop(center_.GetEnv()->TickCount(), settings::kQuitTimeoutMs); }

 private:
  CReportContext context_;
  CReportCenter center_;
  CDispatchManager manager_;
};

struct QuitFigure {
  uint32_t waiting;    // the "wait" of the "beforeQuit" line
  double quitMs;
  uint32_t delivered;  // succeedreport
  uint32_t quitLost;
  uint32_t spooled;    // kept on disk for the next start
};

// Queues one report that keeps the worker busy and pending more behind it,
// then times the quit.
QuitFigure MeasureQuit(const std::string& peerKind, uint32_t pending, FiguresEnv* env,
                       const std::string& reportLog) {
  std::remove(reportLog.c_str());
  // Each measurement starts without what the one before kept on disk.
  std::error_code ignored;
  std::filesystem::remove_all(SpoolFolderOfThisBuild(env), ignored);
  auto peers = StartPeers(peerKind);
  env->lookupsHang = peerKind == "lookup-hangs";
  CReportSDK sdk(env);
  sdk.Start("figures", "1.0", "figures");
  for (uint32_t n = 0; n <= pending; ++n) sdk.Submit("figure", DataOfSize(40, n), true);
  const auto quit = Clock::now();
  sdk.Quit();
  QuitFigure figure{0, MsSince(quit), 0, 0, 0};
  const auto summaries = ReadSummaries(reportLog);
  if (summaries.size() == 2) {
    figure.waiting = summaries.front().Get("wait");
    figure.delivered = summaries.back().Get("succeedreport");
    figure.quitLost = summaries.back().Get("quitlost");
    figure.spooled = summaries.back().Get("spooled");
  }
  return figure;
}

int QuitLatency(const std::string& peerKind, uint32_t pending, FiguresEnv* env,
                const std::string& reportLog) {
  const QuitFigure figure = MeasureQuit(peerKind, pending, env, reportLog);
  std::printf("figure: quit-latency peers=%s deadline_ms=%u reported=%u waiting_at_quit=%u "
              "quit_ms=%.0f delivered=%u quitlost=%u spooled=%u\n",
              peerKind.c_str(), settings::kQuitTimeoutMs, pending + 1, figure.waiting,
              figure.quitMs, figure.delivered, figure.quitLost, figure.spooled);
  return 0;
}

int QuitTable(FiguresEnv* env, const std::string& reportLog) {
  std::printf("| collector | pending | quit took | delivered | quitlost | spooled |\n"
              "|---|---|---|---|---|---|\n");
  for (const char* kind : {"healthy", "refuse", "silent", "trickle", "endless", "lookup-hangs"}) {
    for (const uint32_t pending : {0u, 1000u, 10000u}) {
      const QuitFigure figure = MeasureQuit(kind, pending, env, reportLog);
      std::printf("| %s | %u | %.2f s | %u | %u | %u |\n", kind, pending,
                  figure.quitMs / 1000.0, figure.delivered, figure.quitLost, figure.spooled);
      std::fflush(stdout);
    }
  }
  return 0;
}

// Ends the process while reports are still queued, without the quit that
// would first give each of them its last two attempts.
[[noreturn]] void EndWithoutQuit(const testing::TempDir& appData) {
  std::fflush(stdout);
  std::error_code ignored;
  std::filesystem::remove_all(appData.path(), ignored);
  std::_Exit(0);
}

[[noreturn]] void Memory(uint32_t reports, size_t dataBytes, testing::FakeEnv* env,
                         const testing::TempDir& appData) {
  auto peers = StartPeers("silent");
  Engine engine(env);
  engine.Report(DataOfSize(dataBytes, 0));
  // Wait until the worker sits in its first exchange, so that it holds no
  // more than that one report while the others queue.
  while (peers->TotalRequests() == 0) platform::SleepMs(1);
  platform::SleepMs(50);
  const int64_t bytesBefore = liveBytes;
  const int64_t blocksBefore = liveBlocks;
  for (uint32_t n = 1; n <= reports; ++n) engine.Report(DataOfSize(dataBytes, n));
  const int64_t bytes = liveBytes - bytesBefore;
  const int64_t blocks = liveBlocks - blocksBefore;
  const uint32_t pending = engine.Pending();
  std::printf("figure: memory data_bytes=%zu pointer_bits=%zu queued=%u bytes_per_report=%.1f "
              "blocks_per_report=%.2f\n",
              dataBytes, sizeof(void*) * 8, pending, static_cast<double>(bytes) / pending,
              static_cast<double>(blocks) / pending);
  EndWithoutQuit(appData);
}

[[noreturn]] void Backlog(uint32_t seconds, uint32_t rate, testing::FakeEnv* env,
                          const testing::TempDir& appData) {
  auto peers = StartPeers("silent");
  const int64_t bytesBefore = liveBytes;
  Engine engine(env);
  const auto start = Clock::now();
  uint32_t reported = 0;
  for (uint32_t tick = 0; tick < seconds * rate; ++tick) {
    const auto due = start + std::chrono::microseconds(1000000ull * tick / rate);
    while (Clock::now() < due) platform::SleepMs(1);
    engine.Report(DataOfSize(40, tick));
    ++reported;
    if ((tick + 1) % (60 * rate) == 0) {
      std::printf("after %us: reported=%u pending=%u overflowlost=%u attempts=%u heap_bytes=%lld\n",
                  (tick + 1) / rate, reported, engine.Pending(), engine.Count(kOverflowLost),
                  engine.Attempts(), static_cast<long long>(liveBytes - bytesBefore));
      std::fflush(stdout);
    }
  }
  const double elapsed = MsSince(start) / 1000.0;
  const uint32_t pending = engine.Pending();
  std::printf("figure: backlog seconds=%.0f rate=%u reported=%u pending=%u overflowlost=%u "
              "attempts=%u attempts_per_hour=%.0f normallost=%u resumereport=%u "
              "heap_bytes=%lld\n",
              elapsed, rate, reported, pending, engine.Count(kOverflowLost), engine.Attempts(),
              engine.Attempts() * 3600.0 / elapsed, engine.Count(kNormalLost),
              engine.Count(kResumeReport), static_cast<long long>(liveBytes - bytesBefore));
  EndWithoutQuit(appData);
}

int GivenUp(const std::string& peerKind, testing::FakeEnv* env) {
  auto peers = StartPeers(peerKind);
  Engine engine(env);
  const auto start = Clock::now();
  engine.Report(DataOfSize(40, 0));
  while (engine.Count(kNormalLost) == 0) platform::SleepMs(1);
  const double ms = MsSince(start);
  std::printf("figure: given-up peers=%s ms=%.0f attempts=%u ms_per_attempt=%.0f "
              "reports_per_hour_of_worker_time=%.0f\n",
              peerKind.c_str(), ms, engine.Attempts(), ms / engine.Attempts(),
              3600000.0 / ms);
  engine.Stop();
  return 0;
}

long long FolderBytes(const std::string& folder) {
  long long bytes = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    bytes += static_cast<long long>(entry.file_size(ignored));
  }
  return bytes;
}

// What the spool costs: saving that many undelivered reports as a quit does,
// reading them back, and a whole start that restores them into its queue
// (its collector silent, so that they stay there) and the quit after it.
int SpoolCost(uint32_t reports, size_t dataBytes, testing::FakeEnv* env) {
  const std::string folder = SpoolFolderOfThisBuild(env);
  CReportContext context(env);
  context.SetAppInfo("figures", "1.0", "figures");
  CReportCenter center(env);
  center.SetContextLink(&context);
  std::vector<std::shared_ptr<CConnectData>> made;
  for (uint32_t n = 0; n < reports; ++n) {
    std::string path, query, guid;
    int64_t time = -1;
    if (!getReportDataHttpGet("figure", context, DataOfSize(dataBytes, n), &path, &query, &guid,
                              &time, env, &center)) {
      std::exit(3);
    }
    made.push_back(std::make_shared<CConnectData>(path, 0, 0, query, guid, 1, time, false));
  }
  CReportSpool spool(env, &center, folder, settings::kSpoolMaxReports,
                     settings::kSpoolMaxBytes, settings::kMaxRequestBytes);

  auto start = Clock::now();
  const uint32_t saved = spool.Save(made);
  const double saveMs = MsSince(start);
  const long long fileBytes = FolderBytes(folder);
  uint32_t read = 0;
  start = Clock::now();
  spool.Restore([] { return size_t{1000000}; },
                [&read](std::vector<std::shared_ptr<CConnectData>> taken) {
                  read += static_cast<uint32_t>(taken.size());
                });
  const double readMs = MsSince(start);

  spool.Save(made);
  auto peers = StartPeers("silent");
  CReportSDK sdk(env);
  start = Clock::now();
  sdk.Start("figures", "1.0", "figures");
  const double startMs = MsSince(start);
  sdk.WaitForRestore(platform::kInfinite);
  const double restoreMs = MsSince(start);
  const uint32_t restored = sdk.GetCenter()->GetStats().Get(kRestored);
  start = Clock::now();
  sdk.Quit();
  const double quitMs = MsSince(start);
  std::printf("figure: spool reports=%u data_bytes=%zu saved=%u save_ms=%.1f file_bytes=%lld "
              "bytes_per_report=%.0f read=%u read_ms=%.1f start_ms=%.1f restore_ms=%.1f "
              "restored=%u quit_ms=%.0f\n",
              reports, dataBytes, saved, saveMs, fileBytes,
              saved != 0 ? static_cast<double>(fileBytes) / saved : 0.0, read, readMs, startMs,
              restoreMs, restored, quitMs);
  return 0;
}

// The run of a silent collector: that many reports, then a quit, which
// spools what its bounds let it keep; then the next start, whose call
// returns at once while its restore thread takes the spool back. Prints the
// quit's time, the start's, the restore's, and the most heap the restore
// held beyond what was live when the start began.
int SpoolLifetime(uint32_t reports, size_t dataBytes, FiguresEnv* env,
                  const std::string& reportLog) {
  std::error_code ignored;
  std::filesystem::remove_all(SpoolFolderOfThisBuild(env), ignored);
  std::remove(reportLog.c_str());
  auto peers = StartPeers("silent");
  double quitMs = 0;
  uint32_t spooled = 0;
  uint32_t quitLost = 0;
  {
    CReportSDK sdk(env);
    sdk.Start("figures", "1.0", "figures");
    for (uint32_t n = 0; n < reports; ++n) sdk.Submit("figure", DataOfSize(dataBytes, n), true);
    const auto quit = Clock::now();
    sdk.Quit();
    quitMs = MsSince(quit);
    const auto summaries = ReadSummaries(reportLog);
    if (!summaries.empty()) {
      spooled = summaries.back().Get("spooled");
      quitLost = summaries.back().Get("quitlost");
    }
  }
  const long long fileBytes = FolderBytes(SpoolFolderOfThisBuild(env));
  CReportSDK sdk(env);
  const int64_t bytesBefore = liveBytes;
  int64_t peakBytes = 0;
  const auto start = Clock::now();
  sdk.Start("figures", "1.0", "figures");
  const double startMs = MsSince(start);
  while (!sdk.WaitForRestore(1)) peakBytes = std::max<int64_t>(peakBytes, liveBytes - bytesBefore);
  const double restoreMs = MsSince(start);
  peakBytes = std::max<int64_t>(peakBytes, liveBytes - bytesBefore);
  const uint32_t restored = sdk.GetCenter()->GetStats().Get(kRestored);
  sdk.Quit();
  std::printf("figure: spool-lifetime reports=%u data_bytes=%zu quit_ms=%.0f spooled=%u "
              "quitlost=%u file_bytes=%lld start_ms=%.1f restore_ms=%.0f restored=%u "
              "restore_peak_heap_bytes=%lld\n",
              reports, dataBytes, quitMs, spooled, quitLost, fileBytes, startMs, restoreMs,
              restored, static_cast<long long>(peakBytes));
  return 0;
}

// Callers call every export of one SDK at once while one more thread quits
// and starts it for that long, the collector healthy throughout: the worst
// wait of each call, and how many waited longer than one quit may take (its
// deadline and half a second more).
int Starvation(int callers, double seconds, testing::FakeEnv* env) {
  auto peers = StartPeers("healthy");
  CReportSDK sdk(env);
  StormPlan plan;
  plan.callers = callers;
  plan.seconds = seconds;
  plan.slowMs = settings::kQuitTimeoutMs + 500.0;
  const StormResult result = RunExportStorm(sdk, plan);
  sdk.Quit();
  std::printf("figure: starvation callers=%d seconds=%.1f deadline_ms=%u cycles=%llu "
              "cycle_start_worst_ms=%.1f cycle_quit_worst_ms=%.1f cycle_quits_over_one_quit=%llu",
              callers, result.seconds, settings::kQuitTimeoutMs,
              static_cast<unsigned long long>(result.cyclerQuit.calls), result.cyclerStart.worstMs,
              result.cyclerQuit.worstMs, static_cast<unsigned long long>(result.cyclerQuit.slow));
  for (int call = 0; call < kStormCallCount; ++call) {
    const StormTally& tally = result.callers[call];
    std::printf(" %s_calls=%llu %s_true=%llu %s_worst_ms=%.1f %s_over_one_quit=%llu",
                StormCallName(static_cast<StormCall>(call)),
                static_cast<unsigned long long>(tally.calls),
                StormCallName(static_cast<StormCall>(call)),
                static_cast<unsigned long long>(tally.succeeded),
                StormCallName(static_cast<StormCall>(call)), tally.worstMs,
                StormCallName(static_cast<StormCall>(call)),
                static_cast<unsigned long long>(tally.slow));
  }
  std::printf("\n");
  return 0;
}

struct OutageFigure {
  uint32_t attempts;  // made during the outage
  uint32_t arrived;   // delivered once the collector was back
  uint32_t lost;      // given up
  double drainS;      // from the collector's return until the last arrived
};

// 50 reports made as the outage begins: nothing listens on any address
// ("refuse"), or the collector and its fallbacks answer 503; then a healthy
// collector until every report has arrived or been given up.
OutageFigure MeasureOutage(const std::string& kind, double seconds, uint32_t scale,
                           FiguresEnv* env) {
  constexpr uint32_t kReports = 50;
  std::unique_ptr<CollectorSet> peers;
  if (kind == "503") {
    peers = StartPeers("healthy");
    peers->SetResponder([](const std::string&) {
      return CollectorAction::Status(503, "Service Unavailable");
    });
  } else if (kind != "refuse") {
    std::fprintf(stderr, "unknown outage %s\n", kind.c_str());
    std::exit(2);
  }
  Engine engine(env);
  engine.SetRetryDelays({settings::kRetryDelayMs / scale, settings::kRetryMaxDelayMs / scale});
  for (uint32_t n = 0; n < kReports; ++n) engine.Report(DataOfSize(40, n));
  platform::SleepMs(static_cast<uint32_t>(seconds * 1000 / scale));
  OutageFigure figure{engine.Attempts(), 0, 0, 0};
  if (peers == nullptr) {
    peers = StartPeers("healthy");
  } else {
    peers->SetResponder(
        [](const std::string& request) { return CollectorAction::Ok(WantsKeepAlive(request)); });
  }
  const auto back = Clock::now();
  while (engine.Count(kSucceedReport) + engine.Count(kNormalLost) < kReports) {
    platform::SleepMs(5);
  }
  figure.drainS = MsSince(back) / 1000.0;
  figure.arrived = engine.Count(kSucceedReport);
  figure.lost = engine.Count(kNormalLost);
  engine.Stop();
  return figure;
}

int Outage(const std::string& kind, double seconds, uint32_t scale, FiguresEnv* env) {
  const OutageFigure figure = MeasureOutage(kind, seconds, scale, env);
  std::printf("figure: outage kind=%s seconds=%.0f scale=%u first_delay_ms=%u reports=50 "
              "attempts=%u arrived=%u normallost=%u drain_s=%.2f\n",
              kind.c_str(), seconds, scale, settings::kRetryDelayMs / scale, figure.attempts,
              figure.arrived, figure.lost, figure.drainS);
  return 0;
}

int OutageTable(FiguresEnv* env) {
  std::printf("| outage | collector | scale | attempts during it | arrived after | given up | "
              "last arrived after the return |\n|---|---|---|---|---|---|---|\n");
  const struct {
    const char* name;
    double seconds;
    uint32_t scale;
  } outages[] = {{"10 s", 10, 1}, {"1 min", 60, 6}, {"10 min", 600, 60}, {"1 h", 3600, 360}};
  for (const char* kind : {"refuse", "503"}) {
    for (const auto& outage : outages) {
      const OutageFigure figure = MeasureOutage(kind, outage.seconds, outage.scale, env);
      std::printf("| %s | %s | %u | %u | %u | %u | %.1f s (x%u: %.0f s) |\n", outage.name,
                  kind, outage.scale, figure.attempts, figure.arrived, figure.lost,
                  figure.drainS, outage.scale, figure.drainS * outage.scale);
      std::fflush(stdout);
    }
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: reliability_figures quit-latency <collector> <pending>\n"
               "       reliability_figures quit-table\n"
               "       reliability_figures memory <reports> <data bytes>\n"
               "       reliability_figures backlog <seconds> <reports per second>\n"
               "       reliability_figures given-up refuse|silent\n"
               "       reliability_figures spool <reports> <data bytes>\n"
               "       reliability_figures spool-lifetime <reports> <data bytes>\n"
               "       reliability_figures starvation <callers> <seconds>\n"
               "       reliability_figures outage refuse|503 <seconds> <scale>\n"
               "       reliability_figures outage-table\n");
  return 2;
}

}  // namespace
}  // namespace reliability
}  // namespace reportsdk

int main(int argc, char** argv) {
  using namespace reportsdk::reliability;
  const std::string command = argc >= 2 ? argv[1] : "";
  reportsdk::testing::TempDir appData;
  reportsdk::reliability::FiguresEnv env;
  env.appDataFolder = appData.text();
  env.ResolveAs(reportsdk::settings::kCollectorHost, "127.0.0.1");
  const std::string reportLog = appData.text() + "/larkvale/zeb/log/reportsdk/report.log";
  if (command == "quit-latency" && argc == 4) {
    return QuitLatency(argv[2], static_cast<uint32_t>(std::stoul(argv[3])), &env, reportLog);
  }
  if (command == "quit-table" && argc == 2) return QuitTable(&env, reportLog);
  if (command == "memory" && argc == 4) {
    Memory(static_cast<uint32_t>(std::stoul(argv[2])), std::stoul(argv[3]), &env, appData);
  }
  if (command == "backlog" && argc == 4) {
    Backlog(static_cast<uint32_t>(std::stoul(argv[2])), static_cast<uint32_t>(std::stoul(argv[3])),
            &env, appData);
  }
  if (command == "given-up" && argc == 3) return GivenUp(argv[2], &env);
  if (command == "spool-lifetime" && argc == 4) {
    return SpoolLifetime(static_cast<uint32_t>(std::stoul(argv[2])), std::stoul(argv[3]), &env,
                         reportLog);
  }
  if (command == "spool" && argc == 4) {
    return SpoolCost(static_cast<uint32_t>(std::stoul(argv[2])), std::stoul(argv[3]), &env);
  }
  if (command == "starvation" && argc == 4) {
    return Starvation(std::stoi(argv[2]), std::stod(argv[3]), &env);
  }
  if (command == "outage" && argc == 5) {
    return Outage(argv[2], std::stod(argv[3]), static_cast<uint32_t>(std::stoul(argv[4])), &env);
  }
  if (command == "outage-table" && argc == 2) return OutageTable(&env);
  return Usage();
}
