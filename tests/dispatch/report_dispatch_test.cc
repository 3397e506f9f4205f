#include "dispatch/report_dispatch.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "center/report_center.h"
#include "content/report_context.h"
#include "dispatch/dispatch_test_util.h"
#include "support/fake_env.h"
#include "support/scripted_collector.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace {

using test_support::CollectorAction;
using test_support::CounterText;
using test_support::DescribeAttempts;
using test_support::ScriptedCollector;
using test_support::WaitUntil;
using testing::FakeEnv;
using testing::TempDir;

constexpr char kHost[] = "collector.test";
// Long enough that no test below reaches it unless it means to.
constexpr uint32_t kLongQuitMs = 600000;

// A dispatcher for a collector that every lookup leads to (the fallback
// addresses of the built-in server table included). Unscripted requests get
// 200 with keep-alive.
class CReportDispatchTest : public ::testing::Test {
 protected:
  CReportDispatchTest() {
    env_.redirectPort = collector_.port();
    center_.SetContextLink(&context_);
  }
  ~CReportDispatchTest() override {
    env_.sendGate.Open();
    if (stopper_.joinable()) stopper_.join();
    if (dispatch_) Stop();
  }

  // The GUIDs of the undelivered reports, in the order Stop hands them back.
  std::vector<std::string> Stop(uint32_t quitTimeoutMs = kLongQuitMs) {
    std::vector<std::string> guids;
    for (const auto& report : dispatch_->Stop(env_.TickCount(), quitTimeoutMs)) {
      guids.push_back(report->guid() + ":" + std::to_string(report->generation));
    }
    return guids;
  }

  void MakeDispatch() {
    dispatch_.emplace(&center_, kHost, collector_.port());
    dispatch_->StartWorker();
  }
  CReportQueue& Queue() { return dispatch_->GetQueue(); }
  void Post(const std::string& guid, int32_t generation = 1, bool keepAlive = false) {
    Queue().Post("/c.gif?act=a&smkdata=0", 0, 0, "&key=K", guid, generation,
                 FakeEnv::kStartTime, keepAlive);
  }
  bool WaitForSucceeded(uint32_t count) {
    return WaitUntil([&] { return center_.GetStats().Get(kSucceedReport) >= count; });
  }
  // Holds the worker in the send of the report it takes next.
  void HoldNextSend(const std::string& guid) {
    env_.sendGate.Close();
    Post(guid);
    ASSERT_TRUE(env_.sendGate.WaitForHeld(1));
  }
  // Stops the dispatcher on another thread while the worker is held in a
  // send, and lets the worker go once the quick-quit notification is queued
  // behind the given number of connect notifications. The undelivered
  // reports as Stop gives them.
  std::vector<std::string> StopWhileHeld(size_t queuedConnects,
                                         uint32_t quitTimeoutMs = kLongQuitMs) {
    std::vector<std::string> undelivered;
    stopper_ = std::thread([&] { undelivered = Stop(quitTimeoutMs); });
    EXPECT_TRUE(WaitUntil([&] { return Queue().QueuedNotificationCount() == queuedConnects + 1; }));
    env_.sendGate.Open();
    stopper_.join();
    return undelivered;
  }
  // The counters and the error line of one report whose first attempt the
  // quit's deadline ended.
  void ExpectOneAttemptCutByTheQuit() {
    EXPECT_EQ(CounterText(center_.GetStats()), "failreport:1\tfirstconnect:1\tfailconnect:1");
    const std::vector<std::string> errors =
        test_support::ErrorTexts(test_support::ErrorLogIn(temp_.text()));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].compare(0, 10, "http:16\t0\t"), 0) << errors[0];
  }
  void ExpectStoppedAndEmpty() {
    EXPECT_EQ(Queue().GetCount(), 0u);
    EXPECT_EQ(Queue().QueuedNotificationCount(), 0u);
    EXPECT_EQ(Queue().WaiterCount(), 0u);
    // The worker and its two connections are gone, their sockets closed.
    EXPECT_EQ(env_.socketCleanups(), env_.socketStartups());
    EXPECT_EQ(env_.OpenSocketCount(), 0u);
  }

  TempDir temp_;
  FakeEnv env_{temp_.text()};
  CReportContext context_{&env_};
  CReportCenter center_{&env_};
  ScriptedCollector collector_;
  std::optional<CReportDispatch> dispatch_;
  std::thread stopper_;
};

TEST_F(CReportDispatchTest, RunsExactlyOneWorker) {
  MakeDispatch();
  dispatch_->StartWorker();
  EXPECT_EQ(dispatch_->GetWorkerCount(), 1u);
  // One worker made its two connections; the second call made nothing.
  EXPECT_EQ(env_.socketStartups(), 2);
  ASSERT_TRUE(WaitUntil([&] { return Queue().WaiterCount() == 1; }));

  for (const char* guid : {"A", "B", "C"}) Post(guid);
  ASSERT_TRUE(WaitForSucceeded(3));
  EXPECT_EQ(DescribeAttempts(collector_.Requests()),
            (std::vector<std::string>{"A:1@collector.test", "B:1@collector.test",
                                      "C:1@collector.test"}));
  EXPECT_TRUE(Stop().empty());
  ExpectStoppedAndEmpty();
  EXPECT_EQ(env_.socketLayerUsers(), 0);
}

TEST_F(CReportDispatchTest, StopGivesPendingFirstGenerationsTheirLastSendAndHandsBackTheRest) {
  MakeDispatch();
  HoldNextSend("R");
  Post("A", 1);
  Post("B", 2);
  Post("C", 1);
  Post("D", 1);
  EXPECT_EQ(StopWhileHeld(4), std::vector<std::string>{"B:2"});

  EXPECT_EQ(DescribeAttempts(collector_.Requests()),
            (std::vector<std::string>{"R:1@collector.test", "A:1@collector.test",
                                      "C:1@collector.test", "D:1@collector.test"}));
  EXPECT_EQ(CounterText(center_.GetStats()), "succeedreport:4\tfirstconnect:4\tsucceedconnect:4");
  ExpectStoppedAndEmpty();
}

// Within the deadline the report in hand runs through all its attempts and
// is resubmitted; the drain hands the resubmitted copy back undelivered.
TEST_F(CReportDispatchTest, StopWhileTheWorkerIsMidSend) {
  collector_.SetDefaultAction(CollectorAction::Status(500, "Internal Server Error"));
  MakeDispatch();
  HoldNextSend("R");
  EXPECT_EQ(StopWhileHeld(0), std::vector<std::string>{"R:2"});

  EXPECT_EQ(collector_.Requests().size(), 4u);
  EXPECT_EQ(CounterText(center_.GetStats()),
            "resumereport:1\tfailreport:1\tfirstconnect:1\tresumeconnect:3\tfailconnect:4");
  ExpectStoppedAndEmpty();
}

struct KeepAliveCase {
  const char* name;
  uint32_t policyTimeoutMs;              // what the worker starts with
  std::optional<uint32_t> changedToMs;  // handed to the running dispatcher
  bool reused;
};

const KeepAliveCase kKeepAliveCases[] = {
    {"DefaultReuses", 60000, std::nullopt, true},
    {"ChangedToZeroStopsReuse", 60000, 0u, false},
    {"ZeroNeverReuses", 0, std::nullopt, false},
    {"ChangedFromZeroReuses", 0, 60000u, true},
};

class CReportDispatchKeepAliveTest : public CReportDispatchTest,
                                     public ::testing::WithParamInterface<KeepAliveCase> {};

TEST_P(CReportDispatchKeepAliveTest, NewTimeoutDecidesTheNextReuseOfThePrimaryConnection) {
  const KeepAliveCase& c = GetParam();
  center_.GetPolicy().SetKeepAliveTimeoutMs(c.policyTimeoutMs);
  MakeDispatch();
  Post("A", 1, true);
  ASSERT_TRUE(WaitForSucceeded(1));
  if (c.changedToMs) dispatch_->SetKeepAliveTimeoutMs(*c.changedToMs);
  Post("B", 1, true);
  ASSERT_TRUE(WaitForSucceeded(2));

  const std::vector<test_support::RecordedRequest> requests = collector_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].connection == requests[1].connection, c.reused);
  // Only the connection changed; the policy keeps its value.
  EXPECT_EQ(center_.GetPolicy().GetKeepAliveTimeoutMs(), c.policyTimeoutMs);
  EXPECT_TRUE(Stop().empty());
  ExpectStoppedAndEmpty();
}

INSTANTIATE_TEST_SUITE_P(Cases, CReportDispatchKeepAliveTest,
                         ::testing::ValuesIn(kKeepAliveCases),
                         [](const ::testing::TestParamInfo<KeepAliveCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CReportDispatchTest, StopOfAnIdleDispatcherEndsItsWorker) {
  MakeDispatch();
  ASSERT_TRUE(WaitUntil([&] { return Queue().WaiterCount() == 1; }));
  EXPECT_TRUE(Stop().empty());
  ExpectStoppedAndEmpty();
  EXPECT_EQ(CounterText(center_.GetStats()), "");
}

// The deadline has passed when the held send goes on: the exchange ends at
// its next wait with 16, no further attempt is made, and the report in hand
// and everything pending come back undelivered, unsent.
TEST_F(CReportDispatchTest, PassedDeadlineEndsTheReportInHandAndTheDrain) {
  MakeDispatch();
  HoldNextSend("R");
  Post("A", 1);
  Post("B", 2);
  EXPECT_EQ(StopWhileHeld(2, 0), (std::vector<std::string>{"R:1", "A:1", "B:2"}));

  // The request went out before the cut; the collector takes it in its time.
  EXPECT_TRUE(collector_.WaitForRequests(1));
  ExpectOneAttemptCutByTheQuit();
  ExpectStoppedAndEmpty();
}

// A collector that takes the request and never answers: the wait for its
// response ends with 16 when the deadline passes, not with 13 after the I/O
// timeout.
TEST_F(CReportDispatchTest, SilentCollectorIsLeftAtTheDeadline) {
  collector_.SetDefaultAction(CollectorAction::Silence(20000));
  MakeDispatch();
  Post("S", 1);
  ASSERT_TRUE(collector_.WaitForRequests(1));
  Post("A", 1);
  EXPECT_EQ(Stop(300), (std::vector<std::string>{"S:1", "A:1"}));
  ExpectOneAttemptCutByTheQuit();
  ExpectStoppedAndEmpty();
}

}  // namespace
}  // namespace reportsdk
