#include "api/report_sdk.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/spool_location.h"
#include "build_settings.h"
#include "center/report_center.h"
#include "dispatch/dispatch_test_util.h"
#include "spool/report_spool.h"
#include "spool/spool_format.h"
#include "spool/spool_test_util.h"
#include "support/fake_env.h"
#include "support/scripted_collector.h"
#include "support/summary_line.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace {

using test_support::CollectorAction;
using test_support::CounterText;
using test_support::ErrorLogIn;
using test_support::ErrorTexts;
using testing::Gate;
using test_support::LogFolderIn;
using test_support::LogTexts;
using test_support::ReadWholeFile;
using test_support::RecordedRequest;
using test_support::ReportLogIn;
using test_support::RequestTarget;
using test_support::ScriptedCollector;
using test_support::UriParameter;
using test_support::WaitUntil;
using testing::FakeEnv;
using testing::CountingGuidText;
using testing::TempDir;

// The counters of one report sent at its first attempt.
constexpr char kOneSent[] = "firstreport:1\tsucceedreport:1\tfirstconnect:1\tsucceedconnect:1";

// Counts the reads of the clocks that take the time-zone lock.
class ZoneClockCountingEnv : public FakeEnv {
 public:
  using FakeEnv::FakeEnv;
  std::atomic<int> zoneClockReads{0};

  int64_t CalendarTime() override {
    ++zoneClockReads;
    return FakeEnv::CalendarTime();
  }
  platform::LocalTime LocalNow() override {
    ++zoneClockReads;
    return FakeEnv::LocalNow();
  }
  int64_t LocalOffsetMs() override {
    ++zoneClockReads;
    return FakeEnv::LocalOffsetMs();
  }
};

// An SDK object on a fake Env whose lookups all lead to a scripted collector
// that answers 200, so that the built-in collector host and fallback
// addresses reach it. The SDK was created at FakeEnv::kStartTime and made
// the first GUID, its session id.
class CReportSDKTest : public ::testing::Test {
 protected:
  CReportSDKTest() { env_.redirectPort = collector_.port(); }
  ~CReportSDKTest() override {
    env_.sendGate.Open();
    env_.clockGate.Open();
    env_.appendGate.Open();
    if (quitter_.joinable()) quitter_.join();
    sdk_.Quit();
    // A lookup that a quit's deadline cut short ends on its own thread.
    env_.WaitForLookupsToEnd();
  }

  std::vector<std::string> ReportLog() { return LogTexts(ReportLogIn(temp_.text())); }
  bool WaitForSucceeded(uint32_t count) {
    CReportCenter* center = sdk_.GetCenter();
    return center != nullptr &&
           WaitUntil([&] { return center->GetStats().Get(kSucceedReport) >= count; });
  }
  std::vector<std::string> RequestParameters(const std::string& name) {
    std::vector<std::string> values;
    for (const RecordedRequest& request : collector_.Requests()) {
      values.push_back(UriParameter(RequestTarget(request), name));
    }
    return values;
  }
  bool Exists(const std::string& path) { return std::filesystem::exists(path); }
  // The counters of a summary line by name; a line without the whole form
  // fails the test.
  static std::map<std::string, uint32_t> SummaryCounters(const std::string& line) {
    test_support::SummaryLine summary;
    EXPECT_TRUE(test_support::ParseSummary(line, &summary)) << line;
    return summary.counters;
  }

  TempDir temp_;
  ZoneClockCountingEnv env_{temp_.text()};
  ScriptedCollector collector_;
  CReportSDK sdk_{&env_};
  std::thread quitter_;
};

TEST_F(CReportSDKTest, QuitBeforeAnyStartIsRefusedAndTheSessionIdStaysTheFirstOne) {
  EXPECT_FALSE(sdk_.Quit());
  EXPECT_FALSE(Exists(ReportLogIn(temp_.text())));

  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  EXPECT_TRUE(sdk_.Submit("a", "d", false));
  ASSERT_TRUE(WaitForSucceeded(1));
  EXPECT_TRUE(sdk_.Quit());
  EXPECT_EQ(sdk_.GetContext().seid(), CountingGuidText(1));
  EXPECT_EQ(RequestParameters("seid"), std::vector<std::string>{CountingGuidText(1)});
}

TEST_F(CReportSDKTest, SecondStartIsRefusedAndTheFirstStringsStay) {
  ASSERT_TRUE(sdk_.Start("k1", "v1", "f1"));
  CReportCenter* center = sdk_.GetCenter();
  EXPECT_FALSE(sdk_.Start("k2", "v2", "f2"));
  EXPECT_EQ(sdk_.GetCenter(), center);
  EXPECT_EQ(sdk_.GetContext().GetAppKey(), "k1");
  EXPECT_EQ(sdk_.GetContext().GetVer(), "v1");
  EXPECT_EQ(sdk_.GetContext().GetFrom(), "f1");

  EXPECT_TRUE(sdk_.Submit("a", "d", false));
  ASSERT_TRUE(WaitForSucceeded(1));
  EXPECT_EQ(RequestParameters("appkey"), std::vector<std::string>{"k1"});
  EXPECT_EQ(RequestParameters("from"), std::vector<std::string>{"f1"});
  EXPECT_EQ(ReportLog(), std::vector<std::string>{"startReportSDK"});
}

TEST_F(CReportSDKTest, StartAfterQuitKeepsTheSessionAndBeginsAfresh) {
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  EXPECT_TRUE(sdk_.UpdateKeepAliveTimeout(5000));
  EXPECT_EQ(sdk_.GetCenter()->GetPolicy().GetKeepAliveTimeoutMs(), 5000u);
  EXPECT_TRUE(sdk_.Submit("a", "d", false));
  ASSERT_TRUE(WaitForSucceeded(1));
  EXPECT_TRUE(sdk_.Quit());
  EXPECT_EQ(sdk_.GetCenter(), nullptr);

  env_.calendarTime += 5;
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  EXPECT_EQ(sdk_.GetCenter()->GetPolicy().GetKeepAliveTimeoutMs(), 60000u);
  EXPECT_EQ(CounterText(sdk_.GetCenter()->GetStats()), "");
  EXPECT_TRUE(sdk_.Submit("a", "d", false));
  ASSERT_TRUE(WaitForSucceeded(1));
  EXPECT_TRUE(sdk_.Quit());

  EXPECT_EQ(RequestParameters("seid"),
            (std::vector<std::string>{CountingGuidText(1), CountingGuidText(1)}));
  // Each cycle shows its own counters; the duration counts from the SDK's
  // creation. A reopened log begins with an empty line.
  const std::string first = std::string("duration:0\t") + kOneSent;
  const std::string second = std::string("duration:5\t") + kOneSent;
  EXPECT_EQ(ReportLog(), (std::vector<std::string>{
                             "startReportSDK", "beforeQuit\t" + first, "afterQuit\t" + first, "",
                             "startReportSDK", "beforeQuit\t" + second, "afterQuit\t" + second}));
}

TEST(KeepAliveSecondsToMsTest, SecondsBecomeMillisecondsUpToTheInfiniteWait) {
  const struct {
    uint32_t seconds;
    uint32_t milliseconds;
  } cases[] = {
      {0, 0},
      {1, 1000},
      {60, 60000},
      {4294967, 4294967000u},
      {4294968, 0xFFFFFFFFu},
      {0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeepAliveSecondsToMs(c.seconds), c.milliseconds) << c.seconds;
  }
}

TEST_F(CReportSDKTest, KeepAliveTimeoutIsRefusedAndDroppedWhileNotStarted) {
  EXPECT_FALSE(sdk_.UpdateKeepAliveTimeout(5000));
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  EXPECT_EQ(sdk_.GetCenter()->GetPolicy().GetKeepAliveTimeoutMs(), 60000u);
  EXPECT_TRUE(sdk_.Quit());
  EXPECT_FALSE(sdk_.UpdateKeepAliveTimeout(5000));
  EXPECT_EQ(ReportLog(), (std::vector<std::string>{"startReportSDK", "beforeQuit\tduration:0",
                                                   "afterQuit\tduration:0"}));
}

// The summary lines give the seconds since the SDK was made and, after
// them, the counters that are not 0; a start followed by a quit writes bare
// ones.
struct SummaryCase {
  const char* name;
  int64_t seconds;
  uint32_t reports;
  const char* counters;
};

const SummaryCase kSummaryCases[] = {
    {"NothingReported", 0, 0, ""},
    {"ThreeReported", 42, 3, "\tfirstreport:3\tsucceedreport:3\tfirstconnect:3\tsucceedconnect:3"},
};

class SummaryLineTest : public CReportSDKTest, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(SummaryLineTest, ShowsTheDurationAndTheCountersThatAreNotZero) {
  const SummaryCase& c = GetParam();
  env_.calendarTime += c.seconds;
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  for (uint32_t i = 0; i < c.reports; ++i) EXPECT_TRUE(sdk_.Submit("a", "d", i % 2 == 0));
  ASSERT_TRUE(WaitForSucceeded(c.reports));
  EXPECT_TRUE(sdk_.Quit());
  const std::string fields = "\tduration:" + std::to_string(c.seconds) + c.counters;
  EXPECT_EQ(ReportLog(), (std::vector<std::string>{"startReportSDK", "beforeQuit" + fields,
                                                   "afterQuit" + fields}));
}

INSTANTIATE_TEST_SUITE_P(Cases, SummaryLineTest, ::testing::ValuesIn(kSummaryCases),
                         [](const ::testing::TestParamInfo<SummaryCase>& info) {
                           return std::string(info.param.name);
                         });

// The worker is held in the send of the first report while two more wait;
// the quit runs on another thread and the worker goes on once "beforeQuit"
// is written.
TEST_F(CReportSDKTest, WaitFieldShowsTheReportsQueuedWhenTheQuitBegins) {
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  env_.sendGate.Close();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sdk_.Submit("a", "d", false));
  ASSERT_TRUE(env_.sendGate.WaitForHeld(1));

  bool quitResult = false;
  quitter_ = std::thread([&] { quitResult = sdk_.Quit(); });
  ASSERT_TRUE(WaitUntil([&] { return ReportLog().size() >= 2; }));
  env_.sendGate.Open();
  quitter_.join();

  EXPECT_TRUE(quitResult);
  EXPECT_EQ(ReportLog(),
            (std::vector<std::string>{
                "startReportSDK", "beforeQuit\tduration:0\tfirstreport:3\tfirstconnect:1\twait:2",
                "afterQuit\tduration:0\tfirstreport:3\tsucceedreport:3\tfirstconnect:3\t"
                "succeedconnect:3"}));
}

// With the worker held in its first report, the queue fills to its bound:
// the reports beyond it are refused and counted as overflowlost, and the quit
// accounts for every report it took: delivered or lost at the quit.
TEST_F(CReportSDKTest, FullQueueRefusesReportsAndTheQuitAccountsForEveryReportItTook) {
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  env_.sendGate.Close();
  ASSERT_TRUE(sdk_.Submit("a", "held", true));
  ASSERT_TRUE(env_.sendGate.WaitForHeld(1));
  for (uint32_t i = 0; i < settings::kMaxPending; ++i) ASSERT_TRUE(sdk_.Submit("a", "d", true));
  EXPECT_FALSE(sdk_.Submit("a", "over", true));
  EXPECT_FALSE(sdk_.Submit("a", "over", true));

  quitter_ = std::thread([&] { EXPECT_TRUE(sdk_.Quit()); });
  ASSERT_TRUE(WaitUntil([&] { return ReportLog().size() >= 2; }));
  env_.sendGate.Open();
  quitter_.join();

  const std::vector<std::string> log = ReportLog();
  ASSERT_EQ(log.size(), 3u);
  std::map<std::string, uint32_t> after = SummaryCounters(log[2]);
  EXPECT_EQ(after["firstreport"], settings::kMaxPending + 1);
  EXPECT_EQ(after["overflowlost"], 2u);
  // What the quit did not deliver is kept on disk as far as the spool takes it.
  EXPECT_EQ(after["spooled"], std::min(settings::kSpoolMaxReports,
                                       settings::kMaxPending + 1 - after["succeedreport"]));
  EXPECT_EQ(after["succeedreport"] + after["quitlost"] + after["spooled"],
            settings::kMaxPending + 1);
  EXPECT_EQ(log[1].substr(log[1].rfind('\t')), "\twait:" + std::to_string(settings::kMaxPending));
}

// A collector that takes requests and never answers: the quit ends the
// report in hand and the last sends at its deadline, which cuts the attempt
// under way (unless one ended just then), and counts every report as lost at
// the quit.
TEST_F(CReportSDKTest, QuitEndsTheLastSendsAtItsDeadlineAndCountsWhatIsLeft) {
  collector_.SetDefaultAction(test_support::CollectorAction::Silence(30000));
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(sdk_.Submit("a", "d", false));
  ASSERT_TRUE(collector_.WaitForRequests(1));
  ASSERT_TRUE(sdk_.Quit());

  const std::vector<std::string> log = ReportLog();
  ASSERT_EQ(log.size(), 3u);
  // The last counter: lost at the quit, or kept for the next start.
  const char* undelivered = settings::kSpoolMaxReports == 0 ? "\tquitlost:" : "\tspooled:";
  EXPECT_EQ(log[2].substr(log[2].rfind('\t')), undelivered + std::string("10"));
  const std::vector<std::string> errors = test_support::ErrorTexts(ErrorLogIn(temp_.text()));
  ASSERT_GE(errors.size(), 2u);
  for (size_t i = 0; i < errors.size(); ++i) {
    const bool cut = errors[i].compare(0, 10, "http:16\t0\t") == 0;
    EXPECT_TRUE(cut ? i + 1 == errors.size() : errors[i].compare(0, 10, "http:13\t0\t") == 0)
        << errors[i];
  }
}

struct RefusalCase {
  const char* name;
  bool started;
  const char* act;
  const char* data;
};

const RefusalCase kRefusalCases[] = {
    {"NotStarted", false, "a", "d"},
    {"EmptyAct", true, "", "d"},
    {"EmptyData", true, "a", ""},
};

class CReportSDKRefusalTest : public CReportSDKTest,
                              public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CReportSDKRefusalTest, RefusedSubmitCountsAndLogsNothing) {
  const RefusalCase& c = GetParam();
  if (c.started) {
    ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  }
  EXPECT_FALSE(sdk_.Submit(c.act, c.data, false));
  if (!c.started) {
    ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  }
  EXPECT_TRUE(sdk_.Quit());

  EXPECT_EQ(ReportLog(), (std::vector<std::string>{"startReportSDK", "beforeQuit\tduration:0",
                                                   "afterQuit\tduration:0"}));
  EXPECT_FALSE(Exists(ErrorLogIn(temp_.text())));
  EXPECT_TRUE(collector_.Requests().empty());
  EXPECT_EQ(env_.guidsMade(), 1u);  // the session id only
}

INSTANTIATE_TEST_SUITE_P(Cases, CReportSDKRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CReportSDKTest, StrategyRefusalCountsStrategyLostOnly) {
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  sdk_.GetCenter()->GetPolicy().SetDroppedAct("dropped");
  EXPECT_FALSE(sdk_.Submit("dropped", "d", false));
  EXPECT_TRUE(sdk_.Quit());

  EXPECT_EQ(ReportLog(),
            (std::vector<std::string>{"startReportSDK", "beforeQuit\tduration:0\tstrategylost:1",
                                      "afterQuit\tduration:0\tstrategylost:1"}));
  // Refused before the query is built: no GUID, no dispatcher, no worker.
  EXPECT_EQ(env_.guidsMade(), 1u);
  EXPECT_EQ(env_.socketStartups(), 0);
  EXPECT_TRUE(collector_.Requests().empty());
}

// A start whose texts alone pass the request bound could never send a
// report: it is refused with one error line, and a start with texts that fit
// follows as usual.
TEST_F(CReportSDKTest, AStartWhoseTextsCanNeverFitIsRefused) {
  const std::string huge(settings::kMaxRequestBytes, 'k');
  const struct {
    const char* name;
    std::string appkey, ver, from;
  } cases[] = {{"appkey", huge, "v", "f"},
               {"version", "k", huge, "f"},
               // A space takes three bytes once encoded.
               {"source, encoded", "k", "v", std::string(settings::kMaxRequestBytes / 3 + 1, ' ')}};
  size_t errors = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(sdk_.Start(c.appkey, c.ver, c.from));
    EXPECT_FALSE(sdk_.Submit("a", "d=1", false));
    EXPECT_FALSE(sdk_.Quit());
    // Each start opens the error log anew, after a blank line.
    std::vector<std::string> lines;
    for (const std::string& line : ErrorTexts(ErrorLogIn(temp_.text()))) {
      if (line != "<malformed> ") lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), ++errors);
    EXPECT_EQ(lines.back(), "StartReportSDK\ttexts too long for a request");
  }
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  EXPECT_TRUE(sdk_.Submit("a", "d=1", false));
  EXPECT_TRUE(collector_.WaitForRequests(1));
  EXPECT_TRUE(sdk_.Quit());
}

// The first attempt's request-URI of a report may be as long as the build's
// bound and no longer. The probe report tells how long the request is
// around its data, so the test does not restate how requests are built.
TEST_F(CReportSDKTest, ReportWhoseRequestWouldPassTheBoundIsRefusedAndCountedErrorLost) {
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  ASSERT_TRUE(sdk_.Submit("a", "d=", false));
  ASSERT_TRUE(collector_.WaitForRequests(1));
  const size_t around = RequestTarget(collector_.Requests()[0]).size() - 2;
  const size_t bound = settings::kMaxRequestBytes;
  ASSERT_LT(around, bound);

  const std::string fits = "d=" + std::string(bound - around - 2, 'x');
  EXPECT_TRUE(sdk_.Submit("a", fits, false));
  ASSERT_TRUE(collector_.WaitForRequests(2));
  EXPECT_EQ(RequestTarget(collector_.Requests()[1]).size(), bound);

  struct TooLongCase {
    const char* name;
    std::string act;
    std::string data;
  };
  const TooLongCase cases[] = {
      {"one byte more data", "a", fits + "x"},
      {"one byte more act", "ab", fits},
      // The space takes three bytes once encoded.
      {"one byte encoded into three", "a", fits.substr(0, fits.size() - 1) + " "},
      {"data longer than the bound itself", "a", std::string(bound + 1, 'x')},
      {"act longer than the bound itself", std::string(bound + 1, 'a'), "d=1"},
  };
  for (const TooLongCase& c : cases) {
    EXPECT_FALSE(sdk_.Submit(c.act, c.data, false)) << c.name;
  }
  ASSERT_TRUE(WaitForSucceeded(2));
  EXPECT_TRUE(sdk_.Quit());
  EXPECT_EQ(collector_.Requests().size(), 2u);
  EXPECT_EQ(ReportLog().back(),
            "afterQuit\tduration:0\tfirstreport:2\tsucceedreport:2\tfirstconnect:2\t"
            "succeedconnect:2\terrorlost:5");
  EXPECT_FALSE(Exists(ErrorLogIn(temp_.text())));
}

// A report whose event name is as long as a request allows fails every one
// of its twenty attempts against a collector that answers 503; each error
// line shows its request cut to 2,048 bytes.
TEST_F(CReportSDKTest, ErrorLinesOfALongReportStayShort) {
  collector_.SetDefaultAction(CollectorAction::Status(503, "Service Unavailable"));
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  const std::string act(60000, 'a');
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(sdk_.Submit(act, "n=" + std::to_string(i), false));
  CReportCenter* center = sdk_.GetCenter();
  ASSERT_TRUE(WaitUntil([&] { return center->GetStats().Get(kNormalLost) == 10; }));
  EXPECT_TRUE(sdk_.Quit());

  std::vector<std::string> lines;
  const std::string log = ReadWholeFile(ErrorLogIn(temp_.text()));
  for (size_t start = 0; start < log.size();) {
    const size_t end = log.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(log.substr(start, end + 2 - start));
    start = end + 2;
  }
  EXPECT_EQ(lines.size(), 200u);
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 2200u);
    EXPECT_EQ(line.compare(line.size() - 5, 5, "...\r\n"), 0) << line.substr(0, 100);
  }
}

// The spool folder of this build in a test's application-data folder.
std::string SpoolFolderIn(const std::string& appData) {
  testing::FakeEnv env;
  env.appDataFolder = appData;
  return SpoolFolderOfThisBuild(&env);
}

// The reports in all spool files of the test's folder, read without
// claiming them; a running start's journal, which holds the reports of its
// queue too, is left out. *files counts every file, the journal included.
std::vector<std::shared_ptr<CConnectData>> SpooledIn(const std::string& appData,
                                                     size_t* files = nullptr) {
  const std::string folder = SpoolFolderIn(appData);
  std::vector<std::string> names;
  platform::Env::Default()->ListDirectory(folder, &names);
  if (files != nullptr) *files = names.size();
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) {
                               return testing::EndsWith(name, ".journal");
                             }),
              names.end());
  return testing::ReadSpoolFiles(folder, names);
}

// Generous: a restore of 20,000 reports takes a fraction of a second.
constexpr uint32_t kRestoreWaitMs = 60000;

// Tests of a build whose spool is on; each start and quit is a lifetime of
// its own, on one log folder.
class CReportSDKSpoolTest : public CReportSDKTest {
 protected:
  void SetUp() override {
    if (settings::kSpoolMaxReports == 0) GTEST_SKIP() << "the spool is off in this build";
  }

  // Starts, reports count events that a silent collector never takes, and
  // quits, leaving them in the spool.
  void SpoolReports(int count) {
    collector_.SetDefaultAction(test_support::CollectorAction::Silence(30000));
    ASSERT_TRUE(sdk_.Start("k", "v", "f"));
    for (int i = 0; i < count; ++i) ASSERT_TRUE(sdk_.Submit("a", "n=" + std::to_string(i), false));
    ASSERT_TRUE(collector_.WaitForRequests(1));
    ASSERT_TRUE(sdk_.Quit());
    collector_.SetDefaultAction(test_support::CollectorAction::Ok(false));
  }

  std::map<std::string, uint32_t> LastSummary() {
    const std::vector<std::string> log = ReportLog();
    return log.empty() ? std::map<std::string, uint32_t>() : SummaryCounters(log.back());
  }
};

TEST_F(CReportSDKSpoolTest, WhatAQuitCouldNotDeliverTheNextStartSendsOnceAsItWas) {
  SpoolReports(10);
  EXPECT_EQ(LastSummary()["spooled"], 10u);
  EXPECT_EQ(LastSummary()["quitlost"], 0u);
  const auto spooled = SpooledIn(temp_.text());
  ASSERT_EQ(spooled.size(), 10u);
  std::map<std::string, std::string> queryOfGuid;
  for (const auto& report : spooled) queryOfGuid[report->guid()] = report->query();
  ASSERT_EQ(queryOfGuid.size(), 10u);
  const size_t silentRequests = collector_.Requests().size();

  // A minute later: the reports keep their own time, and so their key.
  env_.calendarTime += 60;
  ASSERT_TRUE(sdk_.Start("k2", "v2", "f2"));
  ASSERT_TRUE(WaitForSucceeded(10));
  ASSERT_TRUE(sdk_.Quit());
  const std::vector<RecordedRequest> requests = collector_.Requests();
  std::map<std::string, int> sent;
  for (size_t i = silentRequests; i < requests.size(); ++i) {
    const std::string target = RequestTarget(requests[i]);
    const std::string guid = UriParameter(target, "guid");
    ++sent[guid];
    ASSERT_EQ(queryOfGuid.count(guid), 1u) << target;
    const std::string& query = queryOfGuid[guid];
    EXPECT_EQ(target.substr(target.size() - query.size()), query);
    EXPECT_EQ(UriParameter(target, "time"), std::to_string(FakeEnv::kStartTime));
    EXPECT_EQ(UriParameter(target, "appkey"), "k");
  }
  EXPECT_EQ(sent.size(), 10u);
  for (const auto& entry : sent) EXPECT_EQ(entry.second, 1) << entry.first;
  const std::map<std::string, uint32_t> second = LastSummary();
  EXPECT_EQ(second.count("firstreport"), 0u);
  EXPECT_EQ(second.at("restored"), 10u);
  EXPECT_EQ(second.at("succeedreport"), 10u);
  size_t files = 0;
  EXPECT_TRUE(SpooledIn(temp_.text(), &files).empty());
  EXPECT_EQ(files, 0u);

  // A third start finds nothing to send.
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  ASSERT_TRUE(sdk_.Quit());
  EXPECT_EQ(collector_.Requests().size(), requests.size());
  EXPECT_EQ(ReportLog().back(), "afterQuit\tduration:60");
}

// The names in the test's spool folder that end in suffix.
std::vector<std::string> SpoolNamesEndingIn(const std::string& appData, const std::string& suffix) {
  return testing::NamesEndingIn(SpoolFolderIn(appData), suffix);
}

// While started, the reports wait in the journal too, which no other start
// claims while its owner runs; a process that never quits leaves it, and the
// next start sends its reports once. A quit leaves only its spool file.
TEST_F(CReportSDKSpoolTest, TheJournalOfAStartThatNeverQuitIsTheNextStartsToSend) {
  if (settings::kJournalIntervalMs == 0) GTEST_SKIP() << "the journal is off in this build";
  collector_.SetDefaultAction(test_support::CollectorAction::Silence(30000));
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(sdk_.Submit("a", "n=" + std::to_string(i), false));
  ASSERT_TRUE(collector_.WaitForRequests(1));
  ASSERT_TRUE(sdk_.GetJournal()->WriteNow(kRestoreWaitMs));
  const std::vector<std::string> journals = SpoolNamesEndingIn(temp_.text(), ".journal");
  ASSERT_EQ(journals.size(), 1u);
  const std::string folder = SpoolFolderIn(temp_.text());
  const auto journaled = testing::ReadSpoolFiles(folder, journals);
  ASSERT_EQ(journaled.size(), 10u);
  // Another start on the profile leaves a running owner's journal alone.
  {
    CReportSDK other(&env_);
    ASSERT_TRUE(other.Start("k", "v", "f"));
    ASSERT_TRUE(other.WaitForRestore(kRestoreWaitMs));
    EXPECT_EQ(other.GetCenter()->GetStats().Get(kRestored), 0u);
    ASSERT_TRUE(other.Quit());
  }
  // What a process killed now would leave: its journal, its owner gone.
  const std::string bytes = testing::ReadFileBytes(folder + journals[0]);
  ASSERT_TRUE(sdk_.Quit());
  EXPECT_TRUE(SpoolNamesEndingIn(temp_.text(), ".journal").empty());
  EXPECT_EQ(SpoolNamesEndingIn(temp_.text(), ".spool").size(), 1u);
  for (const std::string& name : SpoolNamesEndingIn(temp_.text(), ".spool")) {
    ASSERT_EQ(std::remove((folder + name).c_str()), 0);
  }
  testing::WriteFileBytes(folder + "ended-owner.0.journal", bytes);

  collector_.SetDefaultAction(test_support::CollectorAction::Ok(false));
  const size_t silentRequests = collector_.Requests().size();
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  ASSERT_TRUE(WaitForSucceeded(10));
  ASSERT_TRUE(sdk_.Quit());
  std::map<std::string, int> sent;
  const std::vector<RecordedRequest> requests = collector_.Requests();
  for (size_t i = silentRequests; i < requests.size(); ++i) {
    ++sent[UriParameter(RequestTarget(requests[i]), "guid")];
  }
  ASSERT_EQ(sent.size(), 10u);
  for (const auto& report : journaled) EXPECT_EQ(sent[report->guid()], 1) << report->guid();
  EXPECT_EQ(LastSummary().at("restored"), 10u);
  EXPECT_EQ(LastSummary().count("journallost"), 0u);
  size_t files = 0;
  EXPECT_TRUE(SpooledIn(temp_.text(), &files).empty());
  EXPECT_EQ(files, 0u);
}

// A restore removes a file only once the journal holds its reports, so that
// a process ended right after its start loses none of them.
TEST_F(CReportSDKSpoolTest, RestoredReportsAreInTheJournalWhenTheirFileGoes) {
  if (settings::kJournalIntervalMs == 0) GTEST_SKIP() << "the journal is off in this build";
  SpoolReports(10);
  ASSERT_EQ(SpooledIn(temp_.text()).size(), 10u);
  collector_.SetDefaultAction(test_support::CollectorAction::Silence(30000));
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  ASSERT_TRUE(sdk_.WaitForRestore(kRestoreWaitMs));
  EXPECT_TRUE(SpooledIn(temp_.text()).empty());
  const std::vector<std::string> journals = SpoolNamesEndingIn(temp_.text(), ".journal");
  ASSERT_EQ(journals.size(), 1u);
  EXPECT_EQ(testing::ReadSpoolFiles(SpoolFolderIn(temp_.text()), journals).size(), 10u);
  ASSERT_TRUE(sdk_.Quit());
}

// A restored report is given up past the age at which a failed one is no
// longer resubmitted.
TEST_F(CReportSDKSpoolTest, RestoredReportsOlderThanAWeekAreGivenUp) {
  const struct {
    int64_t age;
    const char* counter;
    bool sent;
  } cases[] = {{604800, "succeedreport", true}, {604801, "normallost", false}};
  int64_t clock = FakeEnv::kStartTime;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    env_.calendarTime = clock;
    SpoolReports(3);
    env_.calendarTime = clock + c.age;
    const size_t before = collector_.Requests().size();
    ASSERT_TRUE(sdk_.Start("k", "v", "f"));
    ASSERT_TRUE(sdk_.WaitForRestore(kRestoreWaitMs));
    if (c.sent) {
      ASSERT_TRUE(WaitForSucceeded(3));
    } else if (settings::kJournalIntervalMs != 0) {
      // Ended in the journal too: a crash now would not bring them back.
      const std::vector<std::string> journals = SpoolNamesEndingIn(temp_.text(), ".journal");
      EXPECT_TRUE(testing::ReadSpoolFiles(SpoolFolderIn(temp_.text()), journals).empty());
    }
    ASSERT_TRUE(sdk_.Quit());
    const std::map<std::string, uint32_t> after = LastSummary();
    EXPECT_EQ(after.at("restored"), 3u);
    EXPECT_EQ(after.at(c.counter), 3u);
    EXPECT_EQ(after.count("succeedreport") + after.count("normallost"), 1u);
    EXPECT_EQ(collector_.Requests().size() - before, c.sent ? 3u : 0u);
    EXPECT_TRUE(SpooledIn(temp_.text()).empty());
    clock += c.age + 10;
  }
}

TEST_F(CReportSDKSpoolTest, ADamagedSpoolFileCostsOnlyItsDamagedRecords) {
  SpoolReports(3);
  const std::string folder = SpoolFolderIn(temp_.text());
  std::vector<std::string> names;
  ASSERT_TRUE(platform::Env::Default()->ListDirectory(folder, &names));
  ASSERT_EQ(names.size(), 1u);
  std::string bytes = test_support::ReadWholeFile(folder + names[0]);
  const size_t second = bytes.find("n=1");
  ASSERT_NE(second, std::string::npos);
  bytes[second + 2] = '7';
  {
    std::FILE* file = std::fopen((folder + names[0]).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  ASSERT_TRUE(WaitForSucceeded(2));
  ASSERT_TRUE(sdk_.Quit());
  const std::map<std::string, uint32_t> after = LastSummary();
  EXPECT_EQ(after.at("restored"), 2u);
  EXPECT_EQ(after.at("spoollost"), 1u);
  const std::vector<std::string> errors = test_support::ErrorTexts(ErrorLogIn(temp_.text()));
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "spoolRestore\t" + names[0] + "\tdamaged:1"),
            1);
}

// A spool folder that cannot be made (a file stands in its place): the quit
// loses what it could not deliver, counts it and says why.
TEST_F(CReportSDKSpoolTest, ASpoolThatCannotBeWrittenCountsTheReportsAsLostAtTheQuit) {
  ASSERT_TRUE(std::filesystem::create_directories(LogFolderIn(temp_.text())));
  {
    std::FILE* blocker = std::fopen((LogFolderIn(temp_.text()) + "spool").c_str(), "wb");
    ASSERT_NE(blocker, nullptr);
    std::fclose(blocker);
  }
  SpoolReports(4);
  const std::map<std::string, uint32_t> after = LastSummary();
  EXPECT_EQ(after.at("quitlost"), 4u);
  EXPECT_EQ(after.count("spooled"), 0u);
  const std::vector<std::string> errors = test_support::ErrorTexts(ErrorLogIn(temp_.text()));
  EXPECT_EQ(std::count(errors.begin(), errors.end(),
                       "spoolWrite\t" + SpoolFolderIn(temp_.text()) + "\tfailed:183"),
            1);
}

// Restored reports go into the same bounded queue as new ones: with the
// worker held, a start restores what fits and leaves the rest on disk,
// losing none.
TEST_F(CReportSDKSpoolTest, RestoredReportsThatDoNotFitTheQueueStayOnDisk) {
  const uint32_t perFile = std::min<uint32_t>(settings::kSpoolMaxReports, settings::kMaxPending);
  CReportSpool spool(&env_, nullptr, SpoolFolderIn(temp_.text()), settings::kSpoolMaxReports,
                     settings::kSpoolMaxBytes, settings::kMaxRequestBytes);
  for (int file = 0; file < 2; ++file) {
    std::vector<std::shared_ptr<CConnectData>> reports;
    for (uint32_t i = 0; i < perFile; ++i) {
      char guid[37];
      std::snprintf(guid, sizeof guid, "00000000-0000-4000-8000-%012x", file * perFile + i);
      reports.push_back(std::make_shared<CConnectData>("/c.gif?act=a&smkdata=0", 0, 0, "&n=1",
                                                       guid, 1, FakeEnv::kStartTime, false));
    }
    ASSERT_EQ(spool.Save(reports), perFile);
  }
  env_.sendGate.Close();
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  ASSERT_TRUE(env_.sendGate.WaitForHeld(1));
  ASSERT_TRUE(sdk_.WaitForRestore(kRestoreWaitMs));
  CReportStats& stats = sdk_.GetCenter()->GetStats();
  // The held worker may have taken one report before the second file.
  const uint32_t restored = stats.Get(kRestored);
  EXPECT_GE(restored, settings::kMaxPending);
  EXPECT_LE(restored, settings::kMaxPending + 1);
  EXPECT_EQ(stats.Get(kOverflowLost), 0u);
  EXPECT_EQ(SpooledIn(temp_.text()).size(), 2 * perFile - restored);
  env_.sendGate.Open();
}

TEST(CReportSDKWithoutSpoolTest, ATurnedOffSpoolNeitherWritesNorReads) {
  if (settings::kSpoolMaxReports != 0) GTEST_SKIP() << "the spool is on in this build";
  TempDir temp;
  // A spool file that an earlier build left.
  CReportSpool earlier(platform::Env::Default(), nullptr, SpoolFolderIn(temp.text()), 10,
                       8u << 20, 65536);
  ASSERT_EQ(earlier.Save({std::make_shared<CConnectData>(
                "/c.gif?act=a&smkdata=0", 0, 0, "&n=1", "00000000-0000-4000-8000-000000000001",
                1, FakeEnv::kStartTime, false)}),
            1u);
  FakeEnv env(temp.text());
  ScriptedCollector collector;
  env.redirectPort = collector.port();
  CReportSDK sdk(&env);
  ASSERT_TRUE(sdk.Start("k", "v", "f"));
  ASSERT_TRUE(sdk.Quit());
  EXPECT_TRUE(collector.Requests().empty());
  EXPECT_EQ(LogTexts(ReportLogIn(temp.text())),
            (std::vector<std::string>{"startReportSDK", "beforeQuit\tduration:0",
                                      "afterQuit\tduration:0"}));
  EXPECT_EQ(SpooledIn(temp.text()).size(), 1u);
}

// At process end another thread may lie dead inside any lock, the C
// runtime's time-zone lock among them: the teardown writes its line only when
// it gets every lock at once, reads no clock that takes the time-zone lock,
// and leaves the object as it was, still started with its logs open, for the
// threads that may still use it.
TEST_F(CReportSDKTest, TeardownAtProcessEndWritesOneAfterQuitLineAndLeavesTheSdkRunning) {
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  env_.sendGate.Close();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sdk_.Submit("a", "d", false));
  ASSERT_TRUE(env_.sendGate.WaitForHeld(1));

  const int zoneClockReads = env_.zoneClockReads.load();
  CReportSDK::TeardownAtProcessEnd(&sdk_);
  EXPECT_EQ(env_.zoneClockReads.load(), zoneClockReads);
  // Nor does it keep the waiting reports: that would take the queue's lock.
  EXPECT_FALSE(Exists(LogFolderIn(temp_.text()) + "spool"));
  EXPECT_EQ(ReportLog(), (std::vector<std::string>{
                             "startReportSDK",
                             "afterQuit\tduration:0\tfirstreport:3\tfirstconnect:1\twait:2"}));
  ASSERT_NE(sdk_.GetCenter(), nullptr);
  EXPECT_TRUE(Exists(LogFolderIn(temp_.text()) + "report.lock"));

  env_.sendGate.Open();
  EXPECT_TRUE(sdk_.Quit());
  const std::vector<std::string> log = ReportLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].compare(0, 11, "beforeQuit\t"), 0) << log[2];
  EXPECT_EQ(log[3].compare(0, 10, "afterQuit\t"), 0) << log[3];
}

TEST_F(CReportSDKTest, TeardownAtProcessEndOfAnSdkThatIsNotStartedWritesNothing) {
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  ASSERT_TRUE(sdk_.Quit());
  CReportSDK::TeardownAtProcessEnd(&sdk_);
  EXPECT_EQ(ReportLog(), (std::vector<std::string>{"startReportSDK", "beforeQuit\tduration:0",
                                                   "afterQuit\tduration:0"}));
  // Still usable, as by a static destructor that runs after the teardown.
  EXPECT_FALSE(sdk_.Submit("a", "d", false));
  EXPECT_FALSE(sdk_.Quit());
}

// Each case holds one lock that the teardown needs, from a thread stopped
// inside it, as a thread ended by the system would.
struct HeldLockCase {
  const char* name;
  bool failingCollector;  // a worker writes an error line
  bool holdSdkLock;       // true: a host thread inside Report; false: a worker inside a log write
};

const HeldLockCase kHeldLockCases[] = {
    {"SdkLock", false, true},
    {"LogLock", true, false},
};

class CReportSDKHeldLockTest : public CReportSDKTest,
                               public ::testing::WithParamInterface<HeldLockCase> {};

TEST_P(CReportSDKHeldLockTest, TeardownAtProcessEndSkipsItsLineWhileALockIsHeld) {
  const HeldLockCase& c = GetParam();
  if (c.failingCollector) collector_.SetDefaultAction(CollectorAction::Status(503, "Busy"));
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  // The builder's clock read happens under the SDK lock, every log write
  // under the log lock.
  Gate& gate = c.holdSdkLock ? env_.clockGate : env_.appendGate;
  gate.Close();
  std::thread reporter([&] { EXPECT_TRUE(sdk_.Submit("a", "d", false)); });
  ASSERT_TRUE(gate.WaitForHeld(1));

  CReportSDK::TeardownAtProcessEnd(&sdk_);
  gate.Open();
  reporter.join();
  EXPECT_TRUE(sdk_.Quit());
  const std::vector<std::string> log = ReportLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].compare(0, 11, "beforeQuit\t"), 0) << log[1];
  EXPECT_EQ(log[2].compare(0, 10, "afterQuit\t"), 0) << log[2];
}

INSTANTIATE_TEST_SUITE_P(Cases, CReportSDKHeldLockTest, ::testing::ValuesIn(kHeldLockCases),
                         [](const ::testing::TestParamInfo<HeldLockCase>& info) {
                           return std::string(info.param.name);
                         });

// An unload leaves no thread of the library running, so the teardown may
// destroy everything; a started SDK gets its "afterQuit" line first.
TEST_F(CReportSDKTest, TeardownAtUnloadWritesTheAfterQuitLineAndDestroysTheSdk) {
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started);
    std::filesystem::remove_all(LogFolderIn(temp_.text()));
    CReportSDK* sdk = new CReportSDK(&env_);
    ASSERT_TRUE(sdk->Start("k", "v", "f"));
    if (!started) {
      ASSERT_TRUE(sdk->Quit());
    }
    // Deleted in both cases (a leak would show under LeakSanitizer).
    CReportSDK::TeardownAtUnload(sdk);
    const std::vector<std::string> expected =
        started ? std::vector<std::string>{"startReportSDK", "afterQuit\tduration:0"}
                : std::vector<std::string>{"startReportSDK", "beforeQuit\tduration:0",
                                           "afterQuit\tduration:0"};
    EXPECT_EQ(ReportLog(), expected);
    EXPECT_FALSE(Exists(LogFolderIn(temp_.text()) + "report.lock"));
  }
}

}  // namespace
}  // namespace reportsdk

namespace reportsdk {
namespace {

// The user's consent through the SDK object: the choice's file is the one a
// start of this product reads, in the spool folder of the test's profile.
class CReportSDKConsentTest : public CReportSDKTest {
 protected:
  std::string ConsentFile() { return CReportSpool::ConsentFileFor(SpoolFolderIn(temp_.text())); }
  std::map<std::string, uint32_t> LastSummary() {
    const std::vector<std::string> log = ReportLog();
    return log.empty() ? std::map<std::string, uint32_t>() : SummaryCounters(log.back());
  }
};

// 100 reports wait behind one that a silent collector holds. The withdrawal
// deletes them at once, the one in flight is not tried again, Report is
// refused, and the counters account for every report.
TEST_F(CReportSDKConsentTest, WithdrawalDeletesWhatWaitsAndSendsNothingMore) {
  collector_.SetDefaultAction(CollectorAction::Silence(30000));
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(sdk_.Submit("a", "n=" + std::to_string(i), false));
  ASSERT_TRUE(collector_.WaitForRequests(1));
  CReportStats& stats = sdk_.GetCenter()->GetStats();

  ASSERT_TRUE(sdk_.SetConsent(false));
  EXPECT_GE(stats.Get(kConsentLost), 100u);
  EXPECT_FALSE(sdk_.Submit("a", "late", false));
  collector_.SetDefaultAction(CollectorAction::Ok(false));
  // The report in flight ends with its attempt and is dropped.
  ASSERT_TRUE(WaitUntil([&] { return stats.Get(kConsentLost) == 102u; }));
  ASSERT_TRUE(sdk_.Quit());

  EXPECT_EQ(collector_.Requests().size(), 1u);
  const std::map<std::string, uint32_t> after = LastSummary();
  EXPECT_EQ(after.at("firstreport"), 101u);
  EXPECT_EQ(after.at("consentlost"), 102u);
  EXPECT_EQ(after.at("failreport"), 1u);
  EXPECT_EQ(after.at("firstconnect"), 1u);
  EXPECT_EQ(after.at("failconnect"), 1u);
  EXPECT_EQ(after.count("resumeconnect"), 0u);
  EXPECT_EQ(after.count("spooled"), 0u);
  EXPECT_EQ(after.count("quitlost"), 0u);
  EXPECT_TRUE(SpooledIn(temp_.text()).empty());
}

// A withdrawal removes the running start's journal before it returns.
TEST_F(CReportSDKConsentTest, WithdrawalRemovesTheJournal) {
  if (settings::kJournalIntervalMs == 0 || settings::kSpoolMaxReports == 0) {
    GTEST_SKIP() << "the journal is off in this build";
  }
  collector_.SetDefaultAction(CollectorAction::Silence(30000));
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sdk_.Submit("a", "n=" + std::to_string(i), false));
  ASSERT_TRUE(sdk_.GetJournal()->WriteNow(kRestoreWaitMs));
  ASSERT_EQ(SpoolNamesEndingIn(temp_.text(), ".journal").size(), 1u);
  ASSERT_TRUE(sdk_.SetConsent(false));
  EXPECT_TRUE(SpoolNamesEndingIn(temp_.text(), ".journal").empty());
  collector_.SetDefaultAction(CollectorAction::Ok(false));
  ASSERT_TRUE(sdk_.GetJournal()->WriteNow(kRestoreWaitMs));
  EXPECT_TRUE(SpoolNamesEndingIn(temp_.text(), ".journal").empty());
  ASSERT_TRUE(sdk_.Quit());
}

// The choice is kept for the next start and for another process (a new SDK
// object on the same profile), until the host makes another.
TEST_F(CReportSDKConsentTest, TheChoiceHoldsAcrossStartsAndProcessesUntilChangedAgain) {
  ASSERT_TRUE(sdk_.SetConsent(false));
  EXPECT_EQ(testing::ReadFileBytes(ConsentFile()), "revoked\n");
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  EXPECT_FALSE(sdk_.Submit("a", "d", false));
  ASSERT_TRUE(sdk_.Quit());
  EXPECT_EQ(LastSummary().at("consentlost"), 1u);
  {
    CReportSDK other(&env_);
    ASSERT_TRUE(other.Start("k", "v", "f"));
    EXPECT_FALSE(other.Submit("a", "d", false));
    ASSERT_TRUE(other.SetConsent(true));
    EXPECT_TRUE(other.Submit("a", "x=given", false));
    ASSERT_TRUE(WaitUntil([&] { return collector_.Requests().size() == 1; }));
    ASSERT_TRUE(other.Quit());
  }
  CReportSDK third(&env_);
  ASSERT_TRUE(third.Start("k", "v", "f"));
  EXPECT_TRUE(third.Submit("a", "x=again", false));
  ASSERT_TRUE(WaitUntil([&] { return collector_.Requests().size() == 2; }));
  ASSERT_TRUE(third.Quit());
  EXPECT_EQ(RequestParameters("x"), (std::vector<std::string>{"given", "again"}));
}

// A file in the choice's place that is no plain file, or holds no choice,
// counts as withdrawn, and the error log says why.
TEST_F(CReportSDKConsentTest, AConsentFileThatCannotBeToldCountsAsWithdrawn) {
  ASSERT_TRUE(sdk_.SetConsent(true));
  platform::Env* env = platform::Env::Default();
  ASSERT_EQ(env->RemoveFile(ConsentFile()), 0);
  ASSERT_EQ(env->MakeDirectory(ConsentFile()), 0u);
  CReportSDK other(&env_);
  ASSERT_TRUE(other.Start("k", "v", "f"));
  EXPECT_FALSE(other.Submit("a", "d", false));
  ASSERT_TRUE(other.Quit());
  const std::vector<std::string> errors = test_support::ErrorTexts(ErrorLogIn(temp_.text()));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].find("consentRead\t" + ConsentFile() + "\terror:"), 0u) << errors[0];
}

class CReportSDKConsentSpoolTest : public CReportSDKConsentTest {
 protected:
  void SetUp() override {
    if (settings::kSpoolMaxReports == 0) GTEST_SKIP() << "the spool is off in this build";
  }
};

// What an earlier quit kept is deleted by a withdrawal before any start, and
// the next start counts it; nothing of it is ever sent.
TEST_F(CReportSDKConsentSpoolTest, WithdrawalBeforeAStartDeletesTheSpoolAtOnce) {
  collector_.SetDefaultAction(CollectorAction::Silence(30000));
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(sdk_.Submit("a", "n=" + std::to_string(i), false));
  ASSERT_TRUE(collector_.WaitForRequests(1));
  ASSERT_TRUE(sdk_.Quit());
  ASSERT_EQ(SpooledIn(temp_.text()).size(), 10u);
  const size_t silentRequests = collector_.Requests().size();
  collector_.SetDefaultAction(CollectorAction::Ok(false));

  ASSERT_TRUE(sdk_.SetConsent(false));
  EXPECT_TRUE(SpooledIn(temp_.text()).empty());
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  ASSERT_TRUE(sdk_.Quit());
  EXPECT_EQ(ReportLog().back(), "afterQuit\tduration:0\tconsentlost:10");
  EXPECT_EQ(collector_.Requests().size(), silentRequests);
}

// A quit while consent is withdrawn keeps nothing: what it could not deliver
// is deleted, not spooled.
TEST_F(CReportSDKConsentSpoolTest, QuitWithoutConsentSpoolsNothing) {
  collector_.SetDefaultAction(CollectorAction::Silence(30000));
  ASSERT_TRUE(sdk_.Start("k", "v", "f"));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sdk_.Submit("a", "n=" + std::to_string(i), false));
  ASSERT_TRUE(collector_.WaitForRequests(1));
  ASSERT_TRUE(sdk_.SetConsent(false));
  ASSERT_TRUE(sdk_.Quit());
  const std::map<std::string, uint32_t> after = LastSummary();
  EXPECT_EQ(after.at("consentlost"), 5u);
  EXPECT_EQ(after.count("spooled"), 0u);
  EXPECT_TRUE(SpooledIn(temp_.text()).empty());
}

}  // namespace
}  // namespace reportsdk
