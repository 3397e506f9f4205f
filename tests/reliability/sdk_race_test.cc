// Races on the SDK object as host threads make them: start and quit cycles
// while other threads report and change the keep-alive timeout, a quit while
// the worker is inside an exchange, and a resolver thread that outlives the
// connection, the worker and the whole start that made it. Meant for the
// ThreadSanitizer and AddressSanitizer builds as much as for the plain ones.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/report_sdk.h"
#include "build_settings.h"
#include "e2e_support.h"
#include "export_storm.h"
#include "platform/env.h"
#include "platform/raw_thread.h"
#include "sdk_fixture.h"
#include "summary_lines.h"
#include "support/bounded_wait.h"

namespace reportsdk {
namespace reliability {
namespace {

using test_support::CollectorAction;

constexpr const char* kOkResponse = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok";

// The report's thread and number, from data of the form "t=T&i=I".
std::pair<int, int> ReportIdOf(const std::string& request) {
  const e2e::ParsedUri uri = e2e::ParseUri(UriOf(request));
  return {std::stoi("0" + uri.Get("t")), std::stoi("0" + uri.Get("i"))};
}

// Checks the "beforeQuit" and "afterQuit" pair of every start of a run: the
// queue empty after each quit, every attempt that began counted as ended,
// every report taken delivered, lost or kept on disk; and, when
// everyConnectSucceeds, no failed attempt. Returns the reports taken.
uint64_t CheckStartSummaries(const std::vector<SummaryLine>& summaries,
                             bool everyConnectSucceeds) {
  uint64_t firstReports = 0;
  for (size_t i = 0; i < summaries.size(); ++i) {
    const SummaryLine& line = summaries[i];
    EXPECT_EQ(line.label, i % 2 == 0 ? "beforeQuit" : "afterQuit");
    if (line.label != "afterQuit") continue;
    firstReports += line.Get("firstreport");
    EXPECT_EQ(line.Get("wait"), 0u);
    EXPECT_EQ(line.Get("firstconnect") + line.Get("resumeconnect"),
              line.Get("succeedconnect") + line.Get("failconnect"));
    EXPECT_EQ(line.Get("firstreport") + line.Get("restored"),
              line.Get("succeedreport") + line.Get("normallost") + line.Get("quitlost") +
                  line.Get("overflowlost") + line.Get("spooled"));
    if (everyConnectSucceeds) {
      EXPECT_EQ(line.Get("failconnect"), 0u) << "the collector answers every request";
    }
  }
  return firstReports;
}

using SdkRaceTest = SdkFixture;

TEST_F(SdkRaceTest, StartQuitCyclesWhileOtherThreadsReportAndChangeTheKeepAliveTimeout) {
  constexpr int kCycles = 25;
  constexpr int kReporters = 3;
  collectors_.SetResponder(
      [](const std::string& request) { return CollectorAction::Ok(WantsKeepAlive(request)); });
  CReportSDK sdk(&env_);

  std::atomic<bool> done{false};
  std::vector<std::vector<bool>> accepted(kReporters);
  std::vector<std::thread> threads;
  for (int t = 0; t < kReporters; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 1; !done; ++i) {
        const std::string data = "t=" + std::to_string(t) + "&i=" + std::to_string(i);
        accepted[t].push_back(sdk.Submit("race", data, i % 2 == 0));
        if (i % 8 == 0) platform::SleepMs(1);
      }
    });
  }
  threads.emplace_back([&] {
    const uint32_t timeouts[] = {0, 1000, 60000, platform::kInfinite};
    for (uint32_t i = 0; !done; ++i) {
      sdk.UpdateKeepAliveTimeout(timeouts[i % 4]);
      platform::SleepMs(1);
    }
  });
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    EXPECT_TRUE(sdk.Start("key", "1", "race"));
    EXPECT_FALSE(sdk.Start("other", "2", "late"));
    platform::SleepMs(static_cast<uint32_t>(cycle % 4) * 3);
    EXPECT_TRUE(sdk.Quit());
    EXPECT_FALSE(sdk.Quit());
  }
  done = true;
  for (std::thread& thread : threads) thread.join();

  // Every report taken shows in the counters of its cycle, and the collector
  // saw nothing that was refused.
  uint32_t acceptedCount = 0;
  for (const auto& results : accepted) {
    for (bool result : results) acceptedCount += result ? 1 : 0;
  }
  const std::vector<SummaryLine> summaries = ReadSummaries(ReportLogPath());
  ASSERT_EQ(summaries.size(), 2u * kCycles);
  EXPECT_EQ(CheckStartSummaries(summaries, true), acceptedCount);
  EXPECT_GT(acceptedCount, 0u);
  for (const auto& request : collectors_.AllRequests()) {
    const auto id = ReportIdOf(request.text);
    ASSERT_TRUE(id.first < kReporters && id.second >= 1 &&
                static_cast<size_t>(id.second) <= accepted[id.first].size());
    EXPECT_TRUE(accepted[id.first][id.second - 1]) << "a refused report reached the collector";
  }
}

// Thirty-two threads call every operation while one more quits and starts in
// a loop: every call returns, and what the calls answered adds up with what
// the summaries counted. How long calls wait is for the starvation figures
// to show (reliability_figures starvation), not for a test to bound.
TEST_F(SdkRaceTest, EveryCallReturnsAndAddsUpWhileAThreadQuitsAndStartsInALoop) {
  collectors_.SetResponder(
      [](const std::string& request) { return CollectorAction::Ok(WantsKeepAlive(request)); });
  CReportSDK sdk(&env_);
  StormPlan plan;
  plan.callers = 32;
  plan.callsPerCaller = 14;
  plan.cycles = 20;
  const StormResult result = RunExportStorm(sdk, plan);
  const bool stillStarted = sdk.Quit();

  uint64_t callerCalls = 0;
  for (const StormTally& tally : result.callers) callerCalls += tally.calls;
  EXPECT_EQ(callerCalls, uint64_t{32} * 14);
  EXPECT_EQ(result.cyclerStart.calls, 20u);
  EXPECT_EQ(result.cyclerQuit.calls, 20u);
  const uint64_t starts = result.callers[kStormStart].succeeded + result.cyclerStart.succeeded;
  const uint64_t quits =
      result.callers[kStormQuit].succeeded + result.cyclerQuit.succeeded + (stillStarted ? 1 : 0);
  EXPECT_EQ(starts, quits);
  EXPECT_GE(result.cyclerStart.succeeded, 1u) << "the cycler's first start finds it stopped";

  // Every start wrote its two summaries, and every report taken shows in its
  // start's counters. A quit whose deadline passes while the worker is in an
  // exchange may fail that attempt, so failed attempts are not ruled out.
  const std::vector<SummaryLine> summaries = ReadSummaries(ReportLogPath());
  ASSERT_EQ(summaries.size(), 2 * starts);
  EXPECT_EQ(CheckStartSummaries(summaries, false), result.callers[kStormReport].succeeded);
}

// A quit waits for the worker's last sends with the SDK lock free: a Report
// and SetKeepAliveTimeout made meanwhile find the SDK stopped at once instead
// of waiting for the whole quit, and a start waits for the quit to end.
TEST_F(SdkRaceTest, CallsDuringAQuitsLastSendsFindTheSdkStoppedAtOnce) {
  collectors_.SetDefaultAction(CollectorAction::Raw(kOkResponse));
  collectors_.primary().Enqueue(CollectorAction::Silence(1500));
  CReportSDK sdk(&env_);
  ASSERT_TRUE(sdk.Start("key", "1", "quit"));
  ASSERT_TRUE(sdk.Submit("inflight", "n=1", false));
  ASSERT_TRUE(collectors_.primary().WaitForRequests(1));

  std::atomic<bool> quitReturned{false};
  std::thread quitter([&] {
    EXPECT_TRUE(sdk.Quit());
    quitReturned = true;
  });
  // The "beforeQuit" line comes once the quit has marked the SDK stopped.
  ASSERT_TRUE(testing::WaitFor("the quit to begin",
                               [&] { return ReadSummaries(ReportLogPath()).size() == 1; }));
  EXPECT_FALSE(sdk.Submit("during", "n=2", false));
  EXPECT_FALSE(sdk.UpdateKeepAliveTimeout(1000));
  // The quit ends only once the worker has given up on the silent collector
  // and sent again, a second or more after the request: a call that waited
  // for the quit would return only after that.
  EXPECT_FALSE(quitReturned) << "the calls waited for the whole quit";
  EXPECT_TRUE(sdk.Start("key", "1", "again"));
  quitter.join();
  EXPECT_TRUE(sdk.Quit());

  const std::vector<std::string> texts = LogTexts(ReportLogPath());
  // The first start's lines, the blank line after its quit, the second's.
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_EQ(texts[2].substr(0, 10), "afterQuit\t");
  EXPECT_NE(texts[2].find("\tsucceedreport:1\t"), std::string::npos) << texts[2];
  EXPECT_EQ(texts[4], "startReportSDK") << "the start waited for the quit to end";
}

// Where the worker is when the quit begins, and what it then finishes.
struct InFlightCase {
  const char* name;
  std::function<void(CollectorSet&, testing::FakeEnv&)> arrange;
  // True once the worker is inside the first report's exchange.
  std::function<bool(CollectorSet&, testing::FakeEnv&)> inside;
  // The "afterQuit" counters: the report in flight, and a second one that
  // waits in the queue when the quit begins and gets its last send.
  const char* afterQuit;
};

TEST_F(SdkRaceTest, QuitWhileTheWorkerIsInsideAnExchangeWaitsForItAndCountsIt) {
  const auto sawRequest = [](CollectorSet& collectors, testing::FakeEnv&) {
    return collectors.primary().WaitForRequests(1);
  };
  const InFlightCase cases[] = {
      {"waiting for the response",
       [](CollectorSet& collectors, testing::FakeEnv&) {
         collectors.primary().Enqueue(CollectorAction::Silence(1500));
       },
       sawRequest,
       "firstreport:2\tsucceedreport:2\tfirstconnect:2\tresumeconnect:1\tsucceedconnect:2\t"
       "failconnect:1"},
      {"reading a trickled response",
       [](CollectorSet& collectors, testing::FakeEnv&) {
         collectors.primary().Enqueue(CollectorAction::InParts(
             {"HTTP/1.1 200 OK\r\n", "Connection: close\r\n", "Content-Length: 2\r\n\r\n", "ok"},
             150));
       },
       sawRequest, "firstreport:2\tsucceedreport:2\tfirstconnect:2\tsucceedconnect:2"},
      {"connected to a collector that does not read",
       [](CollectorSet& collectors, testing::FakeEnv&) {
         collectors.primary().Enqueue(CollectorAction::StallOnAccept(1500));
       },
       [](CollectorSet& collectors, testing::FakeEnv&) {
         return e2e::WaitFor([&] { return collectors.primary().ConnectionCount() >= 1; });
       },
       "firstreport:2\tsucceedreport:2\tfirstconnect:2\tresumeconnect:1\tsucceedconnect:2\t"
       "failconnect:1"},
      // The held lookup makes both primary attempts of the first report and
      // the last primary attempt of the second give up on the resolver.
      {"waiting for the resolver thread",
       [](CollectorSet&, testing::FakeEnv& env) { env.HoldLookups(settings::kCollectorHost); },
       [](CollectorSet&, testing::FakeEnv& env) { return env.WaitForHeldLookups(1, 10000); },
       "firstreport:2\tsucceedreport:2\tfirstconnect:2\tresumeconnect:3\tsucceedconnect:2\t"
       "failconnect:3"},
  };
  // Fresh collectors for every case, so that what they count is the case's.
  collectors_.Stop();
  for (const InFlightCase& c : cases) {
    SCOPED_TRACE(c.name);
    CollectorSet collectors(settings::kCollectorPort);
    ASSERT_TRUE(collectors.listening());
    collectors.SetDefaultAction(CollectorAction::Raw(kOkResponse));
    c.arrange(collectors, env_);
    CReportSDK sdk(&env_);
    ASSERT_TRUE(sdk.Start("key", "1", "quit"));
    ASSERT_TRUE(sdk.Submit("inflight", "n=1", false));
    ASSERT_TRUE(c.inside(collectors, env_));
    ASSERT_TRUE(sdk.Submit("queued", "n=2", false));
    ASSERT_TRUE(sdk.Quit());
    env_.ReleaseLookups();

    const std::vector<SummaryLine> summaries = ReadSummaries(ReportLogPath());
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].Get("wait"), 1u);
    const std::vector<std::string> texts = LogTexts(ReportLogPath());
    ASSERT_FALSE(texts.empty());
    const std::string last = texts.back();
    EXPECT_EQ(last.substr(last.find('\t', last.find("duration:")) + 1), c.afterQuit);
    std::remove(ReportLogPath().c_str());
  }
}

// A lookup that hangs outlives its connection, the worker and the start that
// made it. The next start works meanwhile, and the thread finishes later
// without touching what is gone.
TEST_F(SdkRaceTest, ResolverThreadOutlivesTheStartThatMadeIt) {
  collectors_.SetDefaultAction(CollectorAction::Raw(kOkResponse));
  env_.HoldLookups(settings::kCollectorHost);
  {
    CReportSDK sdk(&env_);
    ASSERT_TRUE(sdk.Start("key", "1", "resolver"));
    ASSERT_TRUE(sdk.Submit("held", "n=1", false));
    ASSERT_TRUE(env_.WaitForHeldLookups(1, 10000));
    ASSERT_TRUE(sdk.Quit());
  }
  {
    CReportSDK sdk(&env_);
    ASSERT_TRUE(sdk.Start("key", "1", "resolver"));
    ASSERT_TRUE(sdk.Submit("later", "n=2", false));
    ASSERT_TRUE(env_.WaitForHeldLookups(2, 10000));
    env_.ReleaseLookups();
    ASSERT_TRUE(collectors_.primary().WaitForRequests(1));
    ASSERT_TRUE(sdk.Quit());
  }
  // The first report went out over a fallback address, the second over the
  // collector host once its lookup was let go.
  EXPECT_EQ(collectors_.TotalRequests(), 2u);
  const auto requests = collectors_.primary().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(e2e::ParseUri(UriOf(requests[0].text)).Get("act"), "later");
}

}  // namespace
}  // namespace reliability
}  // namespace reportsdk
