// The library as a host uses it, against scripted collectors on loopback: the
// collector host on 127.0.0.1 and the seven fallback addresses beside it, all
// on the port the library was built for.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "e2e_support.h"
#include "host_child.h"
#include "platform/raw_thread.h"
#include "sdk_library.h"
#include "support/collector_set.h"
#include "support/handshake_child.h"
#include "support/report_key.h"
#include "support/scripted_collector.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace reportsdk {
namespace e2e {
namespace {

using test_support::CollectorAction;
using test_support::CollectorSet;
using test_support::HostOf;
using test_support::ScriptedCollector;
using test_support::UriOf;

class ScriptedCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = static_cast<uint16_t>(std::stoi(EnvironmentValue("REPORTSDK_E2E_PORT")));
    collectors_ = std::make_unique<CollectorSet>(port_);
    ASSERT_TRUE(collectors_->listening());
    primary_ = &collectors_->primary();
    RemoveLogs();
    RemoveSpoolFiles();
    std::string error;
    ASSERT_TRUE(sdk_.Load(EnvironmentValue(libraryVariable_), &error)) << error;
  }

  void AnswerFallbacks(const CollectorAction& action) { collectors_->SetFallbackAction(action); }
  // The collector and every fallback refuse every request, as in an outage.
  void Answer503Everywhere() {
    collectors_->SetDefaultAction(CollectorAction::Status(503, "Service Unavailable"));
  }
  // Every collector takes every request and never answers, for longer than
  // a quit waits.
  void SilenceAll() {
    collectors_->SetDefaultAction(CollectorAction::Silence(5000));
  }

  std::vector<test_support::RecordedRequest> FallbackRequests() {
    return collectors_->FallbackRequests();
  }

  size_t TotalRequests() { return collectors_->TotalRequests(); }

  bool Send(const std::string& act, const std::string& data, bool keepAlive = false) {
    return sdk_.Report(act.c_str(), data.data(), static_cast<uint32_t>(data.size()), keepAlive);
  }

  std::string LoggedTarget(const std::string& host, int32_t generation, const std::string& uri) {
    // The logged target stops before the query, right after the version.
    const size_t end = uri.find("&sdkver=1.0.6") + 13;
    return "[GET][" + std::to_string(generation) + "]" + host + ":" + std::to_string(port_) +
           uri.substr(0, end);
  }

  // The variable that names the library variant of the tests.
  const char* libraryVariable_ = "REPORTSDK_E2E_LIBRARY";
  uint16_t port_ = 0;
  std::unique_ptr<CollectorSet> collectors_;
  ScriptedCollector* primary_ = nullptr;  // the first of collectors_
  reportsdk_tools::SdkLibrary sdk_;
};

TEST_F(ScriptedCollectorTest, AFailedFirstAttemptIsRetriedAndLogged) {
  primary_->Enqueue(CollectorAction::Status(500, "Internal Server Error"));
  primary_->SetDefaultAction(CollectorAction::Ok(false));
  ASSERT_TRUE(sdk_.StartReportSDK("key", "1", "t"));
  ASSERT_TRUE(Send("retry", "n=1"));
  ASSERT_TRUE(primary_->WaitForRequests(2));
  ASSERT_TRUE(sdk_.QuitReportSDK());

  const auto requests = primary_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  const ParsedUri first = ParseUri(UriOf(requests[0].text));
  const ParsedUri second = ParseUri(UriOf(requests[1].text));
  EXPECT_EQ(first.Get("EC"), "1");
  EXPECT_EQ(second.Get("EC"), "2");
  EXPECT_EQ(first.Get("guid"), second.Get("guid"));
  EXPECT_TRUE(FallbackRequests().empty());

  const std::vector<std::string> errors = ErrorMessages();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "http:15\t500\t" + LoggedTarget("127.0.0.1", 1, UriOf(requests[0].text)));
  EXPECT_EQ(SummaryLines().back(),
            "afterQuit\tduration:N\tfirstreport:1\tsucceedreport:1\tfirstconnect:1\t"
            "resumeconnect:1\tsucceedconnect:1\tfailconnect:1");
}

TEST_F(ScriptedCollectorTest, AReportFailingEverywhereUsesTheFallbacksAndIsLostAfterFiveGenerations) {
  Answer503Everywhere();
  ASSERT_TRUE(sdk_.StartReportSDK("key", "1", "t"));
  ASSERT_TRUE(Send("doomed", "n=1"));
  ASSERT_TRUE(WaitFor([&] { return TotalRequests() >= 20; }));
  ASSERT_TRUE(sdk_.QuitReportSDK());

  const auto primary = primary_->Requests();
  const auto fallback = FallbackRequests();
  ASSERT_EQ(primary.size(), 10u);
  ASSERT_EQ(fallback.size(), 10u);
  std::set<std::string> guids;
  for (size_t i = 0; i < primary.size(); ++i) {
    EXPECT_EQ(ParseUri(UriOf(primary[i].text)).Get("EC"), i % 2 == 0 ? "1" : "2");
    EXPECT_EQ(HostOf(primary[i].text), "127.0.0.1");
    guids.insert(ParseUri(UriOf(primary[i].text)).Get("guid"));
  }
  for (const auto& request : fallback) {
    const std::string attempt = ParseUri(UriOf(request.text)).Get("EC");
    EXPECT_TRUE(attempt == "3" || attempt == "4") << attempt;
    EXPECT_TRUE(std::regex_match(HostOf(request.text), std::regex("127\\.0\\.0\\.[2-8]")));
    EXPECT_NE(request.text.find("Connection: Close\r\n"), std::string::npos);
    guids.insert(ParseUri(UriOf(request.text)).Get("guid"));
  }
  EXPECT_EQ(guids.size(), 1u);

  // Four lines a generation, the attempt number and the generation in each.
  const std::vector<std::string> errors = ErrorMessages();
  ASSERT_EQ(errors.size(), 20u);
  for (size_t i = 0; i < errors.size(); ++i) {
    const int generation = static_cast<int>(i / 4) + 1;
    const int attempt = static_cast<int>(i % 4) + 1;
    SCOPED_TRACE(errors[i]);
    EXPECT_TRUE(std::regex_match(
        errors[i], std::regex("http:15\t503\t\\[GET\\]\\[" + std::to_string(generation) +
                              "\\]127\\.0\\.0\\.[1-8]:" + std::to_string(port_) +
                              "/c\\.gif\\?act=doomed&smkdata=0&EC=" + std::to_string(attempt) +
                              "&enc=custom&guid=[-0-9a-f]{36}&sdkver=1\\.0\\.6")));
  }
  EXPECT_EQ(SummaryLines().back(),
            "afterQuit\tduration:N\tfirstreport:1\tresumereport:4\tfailreport:5\tfirstconnect:1\t"
            "resumeconnect:19\tfailconnect:20\tnormallost:1");
}

TEST_F(ScriptedCollectorTest, QuitGivesWaitingFirstReportsALastSendAndKeepsLaterGenerations) {
  // The first report's first attempt meets silence, so the next two wait in
  // the queue when the quit begins.
  primary_->Enqueue(CollectorAction::Silence(1500));
  primary_->Enqueue(CollectorAction::Status(500, "Internal Server Error"));
  primary_->SetDefaultAction(CollectorAction::Ok(false));
  AnswerFallbacks(CollectorAction::Status(500, "Internal Server Error"));
  ASSERT_TRUE(sdk_.StartReportSDK("key", "1", "t"));
  ASSERT_TRUE(Send("slow", "n=1"));
  ASSERT_TRUE(primary_->WaitForRequests(1));
  ASSERT_TRUE(Send("waiting", "n=2"));
  ASSERT_TRUE(Send("waiting", "n=3"));
  ASSERT_TRUE(sdk_.QuitReportSDK());

  const auto primary = primary_->Requests();
  ASSERT_EQ(primary.size(), 4u);
  EXPECT_EQ(ParseUri(UriOf(primary[2].text)).Get("act"), "waiting");
  EXPECT_EQ(ParseUri(UriOf(primary[2].text)).Get("EC"), "1");
  EXPECT_EQ(ParseUri(UriOf(primary[3].text)).Get("EC"), "1");
  EXPECT_EQ(FallbackRequests().size(), 2u);

  const std::vector<std::string> summaries = SummaryLines();
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0], "beforeQuit\tduration:N\tfirstreport:3\tfirstconnect:1\twait:2");
  EXPECT_EQ(summaries[1],
            "afterQuit\tduration:N\tfirstreport:3\tresumereport:1\tsucceedreport:2\tfailreport:1\t"
            "firstconnect:3\tresumeconnect:3\tsucceedconnect:2\tfailconnect:4\tspooled:1");
  const std::vector<std::string> errors = ErrorMessages();
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0], "http:13\t0\t" + LoggedTarget("127.0.0.1", 1, UriOf(primary[0].text)));

  // The next start sends the kept report as the generation it had reached.
  EXPECT_EQ(SpoolFileNames().size(), 1u);
  ASSERT_TRUE(sdk_.StartReportSDK("key", "1", "t"));
  ASSERT_TRUE(primary_->WaitForRequests(5));
  ASSERT_TRUE(sdk_.QuitReportSDK());
  const std::string uri = UriOf(primary_->Requests()[4].text);
  const std::string first = UriOf(primary[0].text);
  EXPECT_EQ(ParseUri(uri).Get("guid"), ParseUri(first).Get("guid"));
  EXPECT_EQ(uri.substr(uri.find("&key=")), first.substr(first.find("&key=")));
  EXPECT_EQ(SummaryLines().back(),
            "afterQuit\tduration:N\tsucceedreport:1\tresumeconnect:1\tsucceedconnect:1\t"
            "restored:1");
  EXPECT_TRUE(SpoolFileNames().empty());
}

// 200 reports while the collector is silent: the quit keeps to its deadline
// and keeps them all on disk; the next start, with the collector healthy,
// sends each once as it was made (GUID, time, key and data); the start
// after that has nothing to send.
// 100 reports wait behind one that a silent collector holds; the user
// withdraws consent. Nothing arrives after, also once every collector
// answers: the waiting reports are deleted, the one in flight is not tried
// again, the quit keeps nothing, and the counters add up. Given again, new
// reports arrive; withdrawn again, the choice holds for the next load.
TEST_F(ScriptedCollectorTest, WithdrawnConsentDeletesWhatWaitsAndNothingArrivesAfter) {
  constexpr size_t kWaiting = 100;
  SilenceAll();
  ASSERT_TRUE(sdk_.StartReportSDK("key", "1", "t"));
  for (size_t i = 0; i <= kWaiting; ++i) ASSERT_TRUE(Send("held", "n=" + std::to_string(i)));
  ASSERT_TRUE(primary_->WaitForRequests(1));
  ASSERT_TRUE(sdk_.SetReportConsent(false));
  EXPECT_FALSE(Send("late", "n=late"));
  primary_->SetDefaultAction(CollectorAction::Ok(false));
  AnswerFallbacks(CollectorAction::Ok(false));
  // Longer than the attempt in flight can last, and than its next one would
  // take to arrive.
  platform::SleepMs(3000);
  EXPECT_EQ(TotalRequests(), 1u);
  ASSERT_TRUE(sdk_.QuitReportSDK());
  EXPECT_EQ(TotalRequests(), 1u);
  EXPECT_EQ(SummaryLines().back(),
            "afterQuit\tduration:N\tfirstreport:101\tfailreport:1\tfirstconnect:1\t"
            "failconnect:1\tconsentlost:102");
  EXPECT_TRUE(SpooledReports().empty());

  ASSERT_TRUE(sdk_.StartReportSDK("key", "1", "t"));
  EXPECT_FALSE(Send("still", "n=still"));
  ASSERT_TRUE(sdk_.SetReportConsent(true));
  ASSERT_TRUE(Send("given", "n=given"));
  ASSERT_TRUE(primary_->WaitForRequests(2));
  ASSERT_TRUE(sdk_.SetReportConsent(false));
  ASSERT_TRUE(sdk_.QuitReportSDK());
  EXPECT_EQ(ParseUri(UriOf(primary_->Requests().back().text)).Get("n"), "given");
  sdk_.Unload();

  std::string error;
  ASSERT_TRUE(sdk_.Load(EnvironmentValue("REPORTSDK_E2E_LIBRARY"), &error)) << error;
  ASSERT_TRUE(sdk_.StartReportSDK("key", "1", "t"));
  EXPECT_FALSE(Send("reloaded", "n=reloaded"));
  ASSERT_TRUE(sdk_.SetReportConsent(true));
  ASSERT_TRUE(sdk_.QuitReportSDK());
  EXPECT_EQ(TotalRequests(), 2u);
}

TEST_F(ScriptedCollectorTest, ReportsASilentCollectorNeverTookArriveOnceAtTheNextStart) {
  constexpr size_t kReports = 200;
  SilenceAll();
  ASSERT_TRUE(sdk_.StartReportSDK("key", "1", "t"));
  for (size_t i = 0; i < kReports; ++i) ASSERT_TRUE(Send("offline", "n=" + std::to_string(i)));
  ASSERT_TRUE(primary_->WaitForRequests(1));
  const auto quitStart = std::chrono::steady_clock::now();
  ASSERT_TRUE(sdk_.QuitReportSDK());
  const auto quitMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - quitStart)
                          .count();
  // The deadline is the product's; the margin for writing 200 spool files
  // is the machine's.
  EXPECT_LT(quitMs, static_cast<long long>(settings::kQuitTimeoutMs) + testing::ScaledMs(1500));
  EXPECT_NE(SummaryLines().back().find("\tspooled:200"), std::string::npos) << SummaryLines().back();
  const size_t silentRequests = TotalRequests();
  const size_t silentPrimaryRequests = primary_->Requests().size();

  std::map<std::string, std::string> queryOfGuid;
  for (const auto& report : SpooledReports()) queryOfGuid[report->guid()] = report->query();
  ASSERT_EQ(queryOfGuid.size(), kReports);

  primary_->SetDefaultAction(CollectorAction::Ok(false));
  AnswerFallbacks(CollectorAction::Ok(false));
  ASSERT_TRUE(sdk_.StartReportSDK("other", "2", "u"));
  ASSERT_TRUE(WaitFor([&] { return TotalRequests() >= silentRequests + kReports; }));
  ASSERT_TRUE(sdk_.QuitReportSDK());
  std::map<std::string, int> arrived;
  const auto requests = primary_->Requests();
  // The requests of the silent start come first.
  for (size_t i = silentPrimaryRequests; i < requests.size(); ++i) {
    const std::string uri = UriOf(requests[i].text);
    const ParsedUri parsed = ParseUri(uri);
    ASSERT_EQ(queryOfGuid.count(parsed.Get("guid")), 1u) << uri;
    EXPECT_EQ(parsed.Get("EC"), "1") << uri;
    const std::string& query = queryOfGuid[parsed.Get("guid")];
    ++arrived[parsed.Get("guid")];
    EXPECT_EQ(uri.substr(uri.size() - query.size()), query);
    EXPECT_EQ(parsed.Get("appkey"), "key");
    EXPECT_EQ(parsed.Get("key"), testing::ReportKey(parsed.Get("act"), parsed.Get("time")));
  }
  EXPECT_EQ(arrived.size(), kReports);
  for (const auto& entry : arrived) EXPECT_EQ(entry.second, 1) << entry.first;
  EXPECT_EQ(TotalRequests(), silentRequests + kReports);
  const std::string restored = SummaryLines().back();
  EXPECT_NE(restored.find("\tsucceedreport:200\t"), std::string::npos) << restored;
  EXPECT_NE(restored.find("\trestored:200"), std::string::npos) << restored;
  EXPECT_TRUE(SpoolFileNames().empty());

  ASSERT_TRUE(sdk_.StartReportSDK("key", "1", "t"));
  ASSERT_TRUE(sdk_.QuitReportSDK());
  EXPECT_EQ(TotalRequests(), silentRequests + kReports);
  EXPECT_EQ(SummaryLines().back(), "afterQuit\tduration:N");
}

// Another host process on the same library and the same user's files. Used
// by the test thread.
class HostChild : public testing::HandshakeChild {
 public:
  // Starts the child; WaitReady tells when it has made its reports.
  HostChild(const std::string& folder, const std::string& tag, int count)
      : HandshakeChild(folder) {
    Launch({kHostChildFlag, EnvironmentValue("REPORTSDK_E2E_LIBRARY"), tag, std::to_string(count),
            readyFile(), quitFile()});
  }
};

class SpoolProcessesTest : public ScriptedCollectorTest {
 protected:
  // With the collector healthy, one more start sends whatever is kept: the
  // number of times each child report ("tag:n") arrives.
  std::map<std::string, int> DeliverTheRest(size_t expected) {
    const size_t before = primary_->Requests().size();
    primary_->SetDefaultAction(CollectorAction::Ok(false));
    AnswerFallbacks(CollectorAction::Ok(false));
    EXPECT_TRUE(sdk_.StartReportSDK("parent", "1", "p"));
    EXPECT_TRUE(WaitFor([&] { return primary_->Requests().size() >= before + expected; }, 60000));
    EXPECT_TRUE(sdk_.QuitReportSDK());
    std::map<std::string, int> arrived;
    const auto requests = primary_->Requests();
    for (size_t i = before; i < requests.size(); ++i) {
      const ParsedUri uri = ParseUri(UriOf(requests[i].text));
      ++arrived[uri.Get("h") + ":" + uri.Get("n")];
    }
    EXPECT_TRUE(SpoolFileNames().empty());
    return arrived;
  }

  static void ExpectEachOnce(const std::map<std::string, int>& arrived,
                             const std::vector<std::string>& tags, int count) {
    EXPECT_EQ(arrived.size(), tags.size() * static_cast<size_t>(count));
    for (const std::string& tag : tags) {
      for (int n = 0; n < count; ++n) {
        const auto found = arrived.find(tag + ":" + std::to_string(n));
        EXPECT_TRUE(found != arrived.end() && found->second == 1) << tag << ":" << n;
      }
    }
  }

  testing::TempDir temp_;
};

TEST_F(SpoolProcessesTest, TwoProcessesThatQuitAtOnceKeepEveryReportForOneStart) {
  constexpr int kReports = 60;
  SilenceAll();
  HostChild a(temp_.text(), "a", kReports);
  HostChild b(temp_.text(), "b", kReports);
  ASSERT_TRUE(a.WaitReady());
  ASSERT_TRUE(b.WaitReady());
  a.TellToQuit();
  b.TellToQuit();
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  EXPECT_EQ(SpooledReports().size(), 2u * kReports);
  ExpectEachOnce(DeliverTheRest(2 * kReports), {"a", "b"}, kReports);
}

// A host quits while this process starts: the start takes the quit's spool
// file when it is complete and leaves it otherwise, and keeps what it took
// when it quits in turn. The moment of the start moves through the quit.
TEST_F(SpoolProcessesTest, AStartRacingAQuitLosesAndDoublesNothing) {
  constexpr int kReports = 40;
  const uint32_t startDelaysMs[] = {0, 5, 700, 1950, 2100};
  std::vector<std::string> tags;
  SilenceAll();
  for (const uint32_t delay : startDelaysMs) {
    SCOPED_TRACE("start " + std::to_string(delay) + " ms into the quit");
    tags.push_back("r" + std::to_string(delay));
    HostChild quitting(temp_.text(), tags.back(), kReports);
    ASSERT_TRUE(quitting.WaitReady());
    quitting.TellToQuit();
    platform::SleepMs(delay);
    ASSERT_TRUE(sdk_.StartReportSDK("racer", "1", "r"));
    EXPECT_EQ(quitting.Wait(), 0);
    ASSERT_TRUE(sdk_.QuitReportSDK());
  }
  ExpectEachOnce(DeliverTheRest(tags.size() * kReports), tags, kReports);
}

// What each export answers in each state and to each bad argument is the
// table of the reliability tests (bad_input_test.cc); here, the reports of
// two host threads and of two cycles of one session.
TEST_F(ScriptedCollectorTest, HostThreadsAndCyclesOfOneSessionEachReportOnce) {
  primary_->SetDefaultAction(CollectorAction::Ok(true));
  ASSERT_TRUE(sdk_.StartReportSDK("first", "1", "x"));

  // Two host threads at once: every report queued, each with its own GUID.
  auto reporter = [this](const char* act) {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(Send(act, "i=" + std::to_string(i), true));
  };
  std::thread one(reporter, "left");
  std::thread two(reporter, "right");
  one.join();
  two.join();
  ASSERT_TRUE(primary_->WaitForRequests(40));
  ASSERT_TRUE(sdk_.QuitReportSDK());
  EXPECT_FALSE(sdk_.QuitReportSDK());

  const auto requests = primary_->Requests();
  ASSERT_EQ(requests.size(), 40u);
  std::set<std::string> guids;
  std::set<std::string> sessions;
  for (const auto& request : requests) {
    const ParsedUri uri = ParseUri(UriOf(request.text));
    guids.insert(uri.Get("guid"));
    sessions.insert(uri.Get("seid"));
    EXPECT_EQ(uri.Get("appkey"), "first");
  }
  EXPECT_EQ(guids.size(), 40u);
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_EQ(SummaryLines().back(),
            "afterQuit\tduration:N\tfirstreport:40\tsucceedreport:40\tfirstconnect:40\t"
            "succeedconnect:40");

  // A second cycle: the same session, fresh counters, the default keep-alive
  // timeout again; a timeout of 0 then stops the reuse of the connection.
  ASSERT_TRUE(sdk_.StartReportSDK("again", "2", "z"));
  const int connectionsBefore = primary_->ConnectionCount();
  ASSERT_TRUE(Send("reuse", "n=1", true));
  ASSERT_TRUE(Send("reuse", "n=2", true));
  ASSERT_TRUE(primary_->WaitForRequests(42));
  EXPECT_EQ(primary_->ConnectionCount(), connectionsBefore + 1);
  ASSERT_TRUE(sdk_.SetKeepAliveTimeout(0));
  ASSERT_TRUE(Send("fresh", "n=3", true));
  ASSERT_TRUE(Send("fresh", "n=4", true));
  ASSERT_TRUE(primary_->WaitForRequests(44));
  EXPECT_EQ(primary_->ConnectionCount(), connectionsBefore + 3);
  ASSERT_TRUE(sdk_.QuitReportSDK());
  EXPECT_EQ(ParseUri(UriOf(primary_->Requests().back().text)).Get("seid"), *sessions.begin());
  EXPECT_EQ(SummaryLines().back(),
            "afterQuit\tduration:N\tfirstreport:4\tsucceedreport:4\tfirstconnect:4\tsucceedconnect:4");
}

// The variant built with waits of 1 s doubling up to 4 s between rounds, on
// the same port: an outage, then a healthy collector.
class OutageTest : public ScriptedCollectorTest {
 protected:
  static constexpr size_t kReports = 50;
  OutageTest() { libraryVariable_ = "REPORTSDK_E2E_OUTAGE_LIBRARY"; }

  // The collector host listening again after all of collectors_ stopped.
  std::unique_ptr<ScriptedCollector> revived_;

  void SendReports() {
    for (size_t i = 0; i < kReports; ++i) ASSERT_TRUE(Send("outage", "n=" + std::to_string(i)));
  }
  // How often each report's GUID reached the collector host.
  std::map<std::string, int> Arrivals() {
    std::map<std::string, int> arrived;
    for (const auto& request : primary_->Requests()) {
      if (request.text.compare(0, 4, "GET ") != 0) continue;
      ++arrived[ParseUri(UriOf(request.text)).Get("guid")];
    }
    return arrived;
  }
  // Every report arrives once after the outage, within a few seconds, but for
  // the few that went first through it and were given up.
  void ExpectAllArriveOnce(const std::map<std::string, int>& before) {
    primary_->SetDefaultAction(CollectorAction::Ok(false));
    auto arrivedSince = [&] {
      size_t count = 0;
      for (const auto& entry : Arrivals()) {
        const auto earlier = before.find(entry.first);
        const int was = earlier == before.end() ? 0 : earlier->second;
        count += entry.second > was;
      }
      return count;
    };
    EXPECT_TRUE(WaitFor([&] { return arrivedSince() + Lost() >= kReports; }, 30000));
    ASSERT_TRUE(sdk_.QuitReportSDK());
    const std::string summary = SummaryLines().back();
    EXPECT_LE(Lost(), 2u) << summary;
    EXPECT_EQ(arrivedSince() + Lost(), kReports) << summary;
    EXPECT_EQ(summary.find("\tspooled:"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\tsucceedreport:" + std::to_string(kReports - Lost()) + "\t"),
              std::string::npos)
        << summary;
  }
  uint32_t Lost() { return static_cast<uint32_t>(std::stoul(SummaryValue("normallost"))); }
  // A counter of the last summary line; "0" when it is left out or there is none.
  std::string SummaryValue(const std::string& name) {
    const std::vector<std::string> summaries = SummaryLines();
    if (summaries.empty()) return "0";
    const std::string& summary = summaries.back();
    const size_t at = summary.find("\t" + name + ":");
    if (at == std::string::npos) return "0";
    const size_t start = at + name.size() + 2;
    return summary.substr(start, summary.find('\t', start) - start);
  }
};

// Nothing listens on the collector or any fallback for 8 s.
TEST_F(OutageTest, ReportsMadeWhileNothingListensArriveOnceTheCollectorIsBack) {
  collectors_->Stop();
  ASSERT_TRUE(sdk_.StartReportSDK("key", "1", "t"));
  SendReports();
  std::this_thread::sleep_for(std::chrono::seconds(8));
  revived_ = std::make_unique<ScriptedCollector>("127.0.0.1", port_);
  ASSERT_TRUE(revived_->listening());
  primary_ = revived_.get();
  ExpectAllArriveOnce({});
  // A few rounds of four attempts, not every report's rounds.
  EXPECT_LE(std::stoul(SummaryValue("failconnect")), 40u) << SummaryLines().back();
  EXPECT_GE(std::stoul(SummaryValue("pausedreport")), 1u) << SummaryLines().back();
}

// The collector answers 503 for 10 s, as during a deploy.
TEST_F(OutageTest, ReportsMadeWhileTheCollectorAnswers503ArriveOnceItIsHealthy) {
  Answer503Everywhere();
  ASSERT_TRUE(sdk_.StartReportSDK("key", "1", "t"));
  SendReports();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const size_t outageRequests = TotalRequests();
  EXPECT_LE(outageRequests, 40u);
  ExpectAllArriveOnce(Arrivals());
}

// A 503 with Retry-After: 6 holds the next attempt of any report 6 s.
TEST_F(OutageTest, RetryAfterHoldsTheNextAttemptThatLong) {
  primary_->Enqueue(CollectorAction::Raw(
      "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 6\r\nContent-Length: 0\r\n\r\n"));
  primary_->SetDefaultAction(CollectorAction::Ok(false));
  ASSERT_TRUE(sdk_.StartReportSDK("key", "1", "t"));
  ASSERT_TRUE(Send("later", "n=1"));
  ASSERT_TRUE(primary_->WaitForRequests(1));
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(Send("later", "n=2"));
  ASSERT_TRUE(primary_->WaitForRequests(2, 20000));
  // The system clock's steps: 16 ms on Windows.
  EXPECT_GE(std::chrono::steady_clock::now() - answered, std::chrono::milliseconds(5950));
  ASSERT_TRUE(primary_->WaitForRequests(3, 20000));
  ASSERT_TRUE(sdk_.QuitReportSDK());
  EXPECT_TRUE(FallbackRequests().empty());
  EXPECT_EQ(SummaryLines().back(),
            "afterQuit\tduration:N\tfirstreport:2\tresumereport:1\tsucceedreport:2\tfailreport:1\t"
            "firstconnect:2\tresumeconnect:1\tsucceedconnect:2\tfailconnect:1\tpausedreport:1");
}

// A quit during the outage returns at once, keeps every report with what its
// wait had left, and the next start delivers each once.
TEST_F(OutageTest, AQuitDuringTheOutageReturnsAtOnceAndTheNextStartDeliversEachOnce) {
  Answer503Everywhere();
  ASSERT_TRUE(sdk_.StartReportSDK("key", "1", "t"));
  SendReports();
  ASSERT_TRUE(WaitFor([&] { return TotalRequests() >= 4; }));
  const size_t outageRequests = TotalRequests();
  const auto quitStart = std::chrono::steady_clock::now();
  ASSERT_TRUE(sdk_.QuitReportSDK());
  EXPECT_LT(std::chrono::steady_clock::now() - quitStart,
            std::chrono::milliseconds(settings::kQuitTimeoutMs));
  EXPECT_EQ(TotalRequests(), outageRequests);
  EXPECT_NE(SummaryLines().back().find("\tspooled:50"), std::string::npos) << SummaryLines().back();
  size_t waiting = 0;
  for (const auto& report : SpooledReports()) waiting += report->waitMs != 0;
  EXPECT_EQ(waiting, 1u);

  const std::map<std::string, int> before = Arrivals();
  primary_->SetDefaultAction(CollectorAction::Ok(false));
  ASSERT_TRUE(sdk_.StartReportSDK("key", "1", "t"));
  ExpectAllArriveOnce(before);
  EXPECT_NE(SummaryLines().back().find("\trestored:50"), std::string::npos) << SummaryLines().back();
  EXPECT_TRUE(SpoolFileNames().empty());
}

}  // namespace
}  // namespace e2e
}  // namespace reportsdk
