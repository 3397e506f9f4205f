#include "dispatch/report_connect.h"

#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "content/journal_sink.h"
#include "dispatch/report_connect_fixture.h"

namespace reportsdk {
namespace {

using test_support::CollectorAction;
using test_support::CReportConnectTest;
using test_support::kFallbackAddress;
using test_support::kPath;
using test_support::kQuery;
using test_support::kWeekSeconds;
using test_support::kWorkerHost;
using test_support::ServerError;
using test_support::CounterText;
using test_support::DescribeAttempts;
using test_support::ErrorLogIn;
using test_support::ErrorTexts;
using test_support::kStamp;
using test_support::ReadWholeFile;
using test_support::ScriptedCollector;
using test_support::WaitUntil;
using testing::FakeEnv;
using testing::CountingGuidText;
using testing::TempDir;

TEST_F(CReportConnectTest, FirstAttemptFailsAndSecondSucceeds) {
  collector_.Enqueue(ServerError());
  collector_.Enqueue(CollectorAction::Ok(false));
  const uint32_t guidsBefore = env_.guidsMade();
  Post("G");
  StartWorker();
  ASSERT_TRUE(WaitForCount(kSucceedReport, 1));
  StopWorker();

  EXPECT_EQ(Counters(),
            "succeedreport:1\tfirstconnect:1\tresumeconnect:1\tsucceedconnect:1\tfailconnect:1");
  EXPECT_EQ(Attempts(), (std::vector<std::string>{"G:1@collector.test", "G:2@collector.test"}));
  // The whole line: stamp, a fresh GUID, the code, the status, the request
  // up to the end of the library's own parameters.
  EXPECT_EQ(ReadWholeFile(ErrorLogIn(temp_.text())),
            std::string(kStamp) + CountingGuidText(guidsBefore + 1) + "\thttp:15\t500\t" +
                "[GET][1]collector.test:" + std::to_string(collector_.port()) +
                "/c.gif?act=a&smkdata=0&EC=1&enc=custom&guid=G&sdkver=1.0.6\r\n");
  EXPECT_EQ(queue_.GetCount(), 0u);
}

TEST_F(CReportConnectTest, AllFourAttemptsFailAndTheReportComesBackAsGenerationTwo) {
  for (int i = 0; i < 4; ++i) collector_.Enqueue(ServerError());
  collector_.Enqueue(CollectorAction::Ok(false));
  Post("G");
  StartWorker();
  ASSERT_TRUE(WaitForCount(kSucceedReport, 1));
  StopWorker();

  // Generation 2's first attempt counts as a resumed connect.
  EXPECT_EQ(Counters(),
            "resumereport:1\tsucceedreport:1\tfailreport:1\tfirstconnect:1\tresumeconnect:4\t"
            "succeedconnect:1\tfailconnect:4");
  EXPECT_EQ(Attempts(), (std::vector<std::string>{"G:1@collector.test", "G:2@collector.test",
                                                  "G:3@127.0.0.9", "G:4@127.0.0.9",
                                                  "G:1@collector.test"}));
  std::vector<std::string> errors;
  AddFailedGeneration(1, "G", &errors);
  EXPECT_EQ(Errors(), errors);
}

// The next generation is the same report: its GUID, method, keep-alive wish
// and, above all, its time stay, so its age keeps counting from the first
// submission. The worker is held in generation 2 while the clock moves on.
TEST_F(CReportConnectTest, ResubmittedGenerationKeepsTheReportsOwnValues) {
  const int64_t reportTime = FakeEnv::kStartTime - 100;
  env_.sendGate.CloseAfter(4);
  queue_.Post(kPath, 3, 1, kQuery, "G", 1, reportTime, true);
  StartWorker();
  ASSERT_TRUE(env_.sendGate.WaitForHeld(1));
  env_.calendarTime = reportTime + kWeekSeconds + 1;
  env_.sendGate.Open();
  ASSERT_TRUE(WaitForCount(kNormalLost, 1));
  StopWorker();

  EXPECT_EQ(Counters(), "resumereport:1\tfailreport:2\tfirstconnect:1\tresumeconnect:7\t"
                        "failconnect:8\tnormallost:1");
  const std::vector<test_support::RecordedRequest> requests = collector_.Requests();
  ASSERT_EQ(requests.size(), 8u);
  const test_support::RecordedRequest& second = requests[4];
  EXPECT_EQ(test_support::RequestTarget(second),
            std::string(kPath) + "&EC=1&enc=custom&guid=G&sdkver=1.0.6");
  EXPECT_EQ(second.text.compare(0, 5, "POST "), 0);
  EXPECT_EQ(test_support::HeaderValue(second, "Connection"), "Keep-Alive");
  EXPECT_EQ(second.text.substr(second.text.size() - (sizeof kQuery - 1)), kQuery);
}

struct GiveUpCase {
  const char* name;
  int32_t generation;
  int64_t ageSeconds;
  std::vector<int> failedGenerations;  // in the order they are sent
  const char* counters;
};

const GiveUpCase kGiveUpCases[] = {
    {"GenerationFiveIsNotResubmitted", 5, 0, {5},
     "failreport:1\tresumeconnect:4\tfailconnect:4\tnormallost:1"},
    {"GenerationFourComesBackAsFive", 4, 0, {4, 5},
     "resumereport:1\tfailreport:2\tresumeconnect:8\tfailconnect:8\tnormallost:1"},
    {"ExactlyAWeekOldIsStillResubmitted", 4, kWeekSeconds, {4, 5},
     "resumereport:1\tfailreport:2\tresumeconnect:8\tfailconnect:8\tnormallost:1"},
    {"OneSecondOlderIsGivenUp", 4, kWeekSeconds + 1, {4},
     "failreport:1\tresumeconnect:4\tfailconnect:4\tnormallost:1"},
    {"FirstGenerationOlderThanAWeekIsGivenUp", 1, kWeekSeconds + 1, {1},
     "failreport:1\tfirstconnect:1\tresumeconnect:3\tfailconnect:4\tnormallost:1"},
};

class CReportConnectGiveUpTest : public CReportConnectTest,
                                 public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(CReportConnectGiveUpTest, FailedReportIsResubmittedUntilItsLastGenerationOrAge) {
  const GiveUpCase& c = GetParam();
  Post("G", c.generation, FakeEnv::kStartTime - c.ageSeconds);
  StartWorker();
  ASSERT_TRUE(WaitForCount(kNormalLost, 1));
  StopWorker();

  EXPECT_EQ(Counters(), c.counters);
  std::vector<std::string> errors;
  for (int generation : c.failedGenerations) AddFailedGeneration(generation, "G", &errors);
  EXPECT_EQ(Errors(), errors);
  EXPECT_EQ(collector_.Requests().size(), 4 * c.failedGenerations.size());
  EXPECT_EQ(queue_.GetCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CReportConnectGiveUpTest, ::testing::ValuesIn(kGiveUpCases),
                         [](const ::testing::TestParamInfo<GiveUpCase>& info) {
                           return std::string(info.param.name);
                         });

struct FallbackCase {
  const char* name;
  std::vector<std::string> fallbackAddresses;
  const char* fallbackHost;
};

const FallbackCase kFallbackCases[] = {
    {"AddressFromTheList", {kFallbackAddress}, kFallbackAddress},
    {"EmptyListUsesTheWorkersHost", {}, kWorkerHost},
};

class CReportConnectFallbackTest : public CReportConnectTest,
                                   public ::testing::WithParamInterface<FallbackCase> {};

// Attempts 3 and 4 each make a connection of their own, and the fallback
// socket is closed after the exchange although both sides asked to keep it.
TEST_P(CReportConnectFallbackTest, AttemptsThreeAndFourUseAFreshFallbackConnectionEach) {
  const FallbackCase& c = GetParam();
  fallback_.Replace(c.fallbackAddresses);
  for (int i = 0; i < 3; ++i) collector_.Enqueue(ServerError());
  collector_.Enqueue(CollectorAction::Ok(true));
  Post("G", 1, FakeEnv::kStartTime, true);
  StartWorker();
  ASSERT_TRUE(WaitForCount(kSucceedReport, 1));
  EXPECT_EQ(env_.OpenSocketCount(), 0u);
  StopWorker();

  const std::string host = c.fallbackHost;
  EXPECT_EQ(Attempts(), (std::vector<std::string>{"G:1@collector.test", "G:2@collector.test",
                                                  "G:3@" + host, "G:4@" + host}));
  const std::vector<test_support::RecordedRequest> requests = collector_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[2].connection, requests[3].connection);
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[2], "http:15\t500\t" + RequestLine(1, host, 3, "G"));
  EXPECT_EQ(Counters(),
            "succeedreport:1\tfirstconnect:1\tresumeconnect:3\tsucceedconnect:1\tfailconnect:3");
}

INSTANTIATE_TEST_SUITE_P(Cases, CReportConnectFallbackTest, ::testing::ValuesIn(kFallbackCases),
                         [](const ::testing::TestParamInfo<FallbackCase>& info) {
                           return std::string(info.param.name);
                         });

// The primary socket outlives a report only when the report asked for
// keep-alive (and the collector agreed); Run closes it when it ends.
TEST_F(CReportConnectTest, PrimarySocketIsKeptOnlyForKeepAliveReports) {
  collector_.SetDefaultAction(CollectorAction::Ok(true));
  for (const bool keepAlive : {true, false}) {
    SCOPED_TRACE(keepAlive ? "keep-alive" : "close");
    const std::string first = keepAlive ? "K1" : "C1";
    const std::string second = keepAlive ? "K2" : "C2";
    const uint32_t sent = Count(kSucceedReport);
    if (!thread_.joinable()) StartWorker();
    Post(first, 1, FakeEnv::kStartTime, keepAlive);
    ASSERT_TRUE(WaitForCount(kSucceedReport, sent + 1));
    EXPECT_EQ(env_.OpenSocketCount(), keepAlive ? 1u : 0u);
    Post(second, 1, FakeEnv::kStartTime, keepAlive);
    ASSERT_TRUE(WaitForCount(kSucceedReport, sent + 2));
    const std::vector<test_support::RecordedRequest> requests = collector_.Requests();
    ASSERT_EQ(requests.size(), sent + 2);
    EXPECT_EQ(requests[sent].connection == requests[sent + 1].connection, keepAlive);
  }
  StopWorker();
  EXPECT_EQ(env_.OpenSocketCount(), 0u);
}

struct QuickQuitCase {
  const char* name;
  std::vector<bool> answers;  // true: 200, false: 500, in arrival order
  std::vector<std::string> attempts;
  const char* counters;
  std::vector<std::string> undelivered;  // kept aside for the quit, in order
};

const QuickQuitCase kQuickQuitCases[] = {
    {"SecondAttemptRescuesTheFirstReport",
     {false, true, true},
     {"A:1@collector.test", "A:2@127.0.0.9", "C:1@collector.test"},
     "succeedreport:2\tfirstconnect:2\tresumeconnect:1\tsucceedconnect:2\tfailconnect:1",
     {"B"}},
    {"BothAttemptsFailAndNothingIsResubmitted",
     {false, false, false, false},
     {"A:1@collector.test", "A:2@127.0.0.9", "C:1@collector.test", "C:2@127.0.0.9"},
     "failreport:2\tfirstconnect:2\tresumeconnect:2\tfailconnect:4",
     {"A", "B", "C"}},
};

class CReportConnectQuickQuitTest : public CReportConnectTest,
                                    public ::testing::WithParamInterface<QuickQuitCase> {};

// The quick-quit notification is queued before the worker starts, so it is
// taken before the connect notifications and the worker drains at once.
TEST_P(CReportConnectQuickQuitTest, DrainSendsFirstGenerationsTwiceAtMostAndKeepsTheRest) {
  const QuickQuitCase& c = GetParam();
  for (const bool ok : c.answers) {
    collector_.Enqueue(ok ? CollectorAction::Ok(false) : ServerError());
  }
  Post("A", 1);
  Post("B", 2);
  Post("C", 1);
  queue_.PostQuickQuit();
  StartWorker();
  thread_.join();

  EXPECT_EQ(Attempts(), c.attempts);
  EXPECT_EQ(Counters(), c.counters);
  std::vector<std::string> undelivered;
  for (const auto& report : worker_.TakeUndelivered()) undelivered.push_back(report->guid());
  EXPECT_EQ(undelivered, c.undelivered);
  EXPECT_EQ(queue_.GetCount(), 0u);
  EXPECT_EQ(env_.OpenSocketCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CReportConnectQuickQuitTest, ::testing::ValuesIn(kQuickQuitCases),
                         [](const ::testing::TestParamInfo<QuickQuitCase>& info) {
                           return std::string(info.param.name);
                         });

// The worker holds one report while the host fills the queue; the failed
// report's next generation finds no room, is dropped and counted, and the
// reports that filled the queue go out as usual.
TEST_F(CReportConnectTest, NextGenerationThatFindsTheQueueFullIsDroppedAndCounted) {
  for (int i = 0; i < 4; ++i) collector_.Enqueue(ServerError());
  collector_.SetDefaultAction(CollectorAction::Ok(false));
  env_.sendGate.CloseAfter(0);
  Post("A");
  StartWorker();
  ASSERT_TRUE(env_.sendGate.WaitForHeld(1));
  for (const char* guid : {"B", "C", "D", "E"}) Post(guid);
  EXPECT_FALSE(queue_.Post(kPath, 0, 0, kQuery, "F", 1, FakeEnv::kStartTime, false));
  env_.sendGate.Open();
  ASSERT_TRUE(WaitForCount(kSucceedReport, 4));
  StopWorker();

  EXPECT_EQ(Counters(), "succeedreport:4\tfailreport:1\tfirstconnect:5\tresumeconnect:3\t"
                        "succeedconnect:4\tfailconnect:4\toverflowlost:1");
  EXPECT_EQ(Attempts(), (std::vector<std::string>{
                            "A:1@collector.test", "A:2@collector.test", "A:3@127.0.0.9",
                            "A:4@127.0.0.9", "B:1@collector.test", "C:1@collector.test",
                            "D:1@collector.test", "E:1@collector.test"}));
  EXPECT_EQ(queue_.GetCount(), 0u);
}

TEST_F(CReportConnectTest, ConnectNotificationWithoutReportIsIgnored) {
  Post("taken");
  ASSERT_NE(queue_.TakeNext(), nullptr);  // the notification stays queued alone
  StartWorker();
  ASSERT_TRUE(WaitUntil(
      [&] { return queue_.QueuedNotificationCount() == 0 && queue_.WaiterCount() == 1; }));
  EXPECT_EQ(Counters(), "");
  EXPECT_TRUE(collector_.Requests().empty());

  // The worker waits again and serves the next report as usual.
  collector_.Enqueue(CollectorAction::Ok(false));
  Post("G");
  ASSERT_TRUE(WaitForCount(kSucceedReport, 1));
  StopWorker();
  EXPECT_EQ(Attempts(), (std::vector<std::string>{"G:1@collector.test"}));
  EXPECT_EQ(Counters(), "succeedreport:1\tfirstconnect:1\tsucceedconnect:1");
}

struct ExceptionCase {
  const char* name;
  int throwingSends;
  int throwingFileKinds;
  int serverErrors;    // failed attempts that reach the collector
  int failedAttempts;  // all failed attempts, each with one error line
  const char* errorPrefix;
  std::vector<std::string> attempts;
};

const ExceptionCase kExceptionCases[] = {
    // The exchange throws after connecting: code 0, no status field, and the
    // socket is closed although no later attempt on it would reuse it.
    {"SendThrows", 2, 0, 0, 2, "http:0\t", {"G:3@127.0.0.9"}},
    // Logging the failure throws: the line is written again with the code
    // and no status field.
    {"LoggingTheFailureThrows", 0, 1, 1, 1, "http:15\t",
     {"G:1@collector.test", "G:2@collector.test"}},
};

class CReportConnectExceptionTest : public CReportConnectTest,
                                    public ::testing::WithParamInterface<ExceptionCase> {};

TEST_P(CReportConnectExceptionTest, ExceptionFailsTheAttemptAndTheReportGoesOn) {
  const ExceptionCase& c = GetParam();
  for (int i = 0; i < c.serverErrors; ++i) collector_.Enqueue(ServerError());
  collector_.Enqueue(CollectorAction::Ok(false));
  env_.throwingSends = c.throwingSends;
  env_.throwingFileKinds = c.throwingFileKinds;
  Post("G");
  StartWorker();
  ASSERT_TRUE(WaitForCount(kSucceedReport, 1));
  EXPECT_EQ(env_.OpenSocketCount(), 0u);
  StopWorker();

  std::vector<std::string> errors;
  for (int attempt = 1; attempt <= c.failedAttempts; ++attempt) {
    errors.push_back(c.errorPrefix + RequestLine(1, kWorkerHost, attempt, "G"));
  }
  EXPECT_EQ(Errors(), errors);
  const std::string failed = std::to_string(c.failedAttempts);
  EXPECT_EQ(Counters(), "succeedreport:1\tfirstconnect:1\tresumeconnect:" + failed +
                            "\tsucceedconnect:1\tfailconnect:" + failed);
  EXPECT_EQ(Attempts(), c.attempts);
}

INSTANTIATE_TEST_SUITE_P(Cases, CReportConnectExceptionTest, ::testing::ValuesIn(kExceptionCases),
                         [](const ::testing::TestParamInfo<ExceptionCase>& info) {
                           return std::string(info.param.name);
                         });

// A first submission whose request cannot be built, as when memory runs
// out while the worker builds it.
class UnbuildableReport : public CConnectData {
 public:
  UnbuildableReport() : CConnectData(0, FakeEnv::kStartTime, false) {}

 private:
  void BuildTexts(std::string*, std::string*, std::string*) const override {
    throw std::bad_alloc();
  }
};

// The ends the worker tells the journal.
class EndsJournal : public CJournalSink {
 public:
  void Accepted(std::shared_ptr<const CConnectData>) override {}
  void Ended(const std::string& guid) override { ended.push_back(guid); }
  void Refused(const CConnectData&) override {}
  void Discard() override {}
  std::vector<std::string> ended;
};

// A report whose request the worker cannot build is lost as one that Report
// could not make was: counted errorlost, ended in the journal, never sent;
// the worker goes on with the next. So in its handling and in a quit's last
// sends.
class CReportConnectUnbuiltTest : public CReportConnectTest,
                                  public ::testing::WithParamInterface<bool> {};

TEST_P(CReportConnectUnbuiltTest, AReportThatCannotBeBuiltIsCountedErrorLostAndNeverSent) {
  const bool draining = GetParam();
  EndsJournal journal;
  center_.SetJournal(&journal);
  collector_.SetDefaultAction(CollectorAction::Ok(false));
  queue_.Post(std::make_shared<UnbuildableReport>());
  Post("G");
  if (draining) queue_.PostQuickQuit();
  StartWorker();
  if (draining) {
    thread_.join();
  } else {
    ASSERT_TRUE(WaitForCount(kSucceedReport, 1));
    StopWorker();
  }
  center_.SetJournal(nullptr);
  EXPECT_EQ(Counters(), "succeedreport:1\tfirstconnect:1\tsucceedconnect:1\terrorlost:1");
  EXPECT_EQ(Attempts().size(), 1u);
  EXPECT_EQ(journal.ended, (std::vector<std::string>{"", "G"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, CReportConnectUnbuiltTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "DrainedByAQuit" : "Handled");
                         });

}  // namespace
}  // namespace reportsdk
