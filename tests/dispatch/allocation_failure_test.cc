// Memory that runs out at every allocation, in turn, of the worker handling a
// report and of the host thread queuing the first report of a start: the
// report is delivered or counted as lost, the worker goes on delivering, and
// no thread is left running on freed objects. This program links its own
// operator new (support/failing_allocator.cc).

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "center/report_center.h"
#include "content/report_context.h"
#include "dispatch/dispatch_manager.h"
#include "dispatch/report_connect_fixture.h"
#include "support/failing_allocator.h"

namespace reportsdk {
namespace {

using test_support::CollectorAction;
using test_support::CReportConnectTest;
using test_support::FailAllocationOf;
using test_support::StopFailingAllocations;
using test_support::WaitUntil;
using testing::FakeEnv;

// More allocations than the handling of one report makes.
constexpr uint32_t kMostAllocations = 2000;

// Each round fails the n-th allocation the worker makes from the moment a
// report is posted, and then checks that the next report is delivered. The
// failing report meets a collector that refuses it all five rounds, so that
// memory runs out in the exchanges, the error lines and the resubmissions.
// The rounds end when a report no longer reaches the n-th allocation.
TEST_F(CReportConnectTest, WorkerSurvivesMemoryRunningOutAtEveryStepOfAReport) {
  collector_.SetResponder([](const std::string& request) {
    return request.find("&guid=F") != std::string::npos ? test_support::ServerError()
                                                         : CollectorAction::Ok(false);
  });
  StartWorker();
  ASSERT_TRUE(WaitUntil([&] { return queue_.WaiterCount() == 1; }));
  uint32_t failing = 0;
  uint32_t delivering = 0;
  const auto accounted = [&] {
    return Count(kSucceedReport) == delivering &&
           Count(kErrorLost) + Count(kNormalLost) == failing;
  };
  uint32_t rounds = 0;
  for (uint32_t n = 1; n <= kMostAllocations; ++n, ++rounds) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    FailAllocationOf(thread_.get_id(), n);
    Post("F" + std::to_string(n));
    ++failing;
    ASSERT_TRUE(WaitUntil(accounted));
    // Back in its wait for the next report.
    ASSERT_TRUE(WaitUntil([&] { return queue_.WaiterCount() == 1; }));
    const bool failed = test_support::AllocationFailed();
    StopFailingAllocations();

    Post("C" + std::to_string(n));
    ++delivering;
    ASSERT_TRUE(WaitUntil(accounted)) << "the worker stopped delivering";
    if (!failed) break;
  }
  StopWorker();

  EXPECT_GT(rounds, 20u);
  EXPECT_LT(rounds, kMostAllocations);
  // Where memory ran out outside an exchange, the report was counted lost;
  // inside one, the attempt failed and the report went on.
  EXPECT_GT(Count(kErrorLost), 0u);
  EXPECT_GT(Count(kNormalLost), 0u);
  EXPECT_EQ(Count(kFirstConnect) + Count(kResumeConnect),
            Count(kSucceedConnect) + Count(kFailConnect));
  EXPECT_EQ(queue_.GetCount(), 0u);
}

// The first report of a start creates the collector's dispatcher and starts
// its worker. Wherever memory runs out on the way, the report is queued and
// counted, or neither, and no worker runs on a dispatcher that was freed.
TEST(DispatchManagerAllocationTest, FirstReportIsQueuedAndCountedOrNeither) {
  uint32_t rounds = 0;
  for (uint32_t n = 1; n <= kMostAllocations; ++n, ++rounds) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    testing::TempDir temp;
    test_support::ScriptedCollector collector;
    FakeEnv env(temp.text());
    env.redirectPort = collector.port();
    CReportContext context(&env);
    CReportCenter center(&env);
    center.SetContextLink(&context);
    CDispatchManager manager(&center);
    manager.Start();

    bool queued = false;
    FailAllocationOf(std::this_thread::get_id(), n);
    try {
      queued = manager.EnqueueReport("/c.gif?act=a&smkdata=0", "&key=K", settings::kCollectorHost,
                                     0, "G", FakeEnv::kStartTime, false);
    } catch (const std::bad_alloc&) {
    }
    const bool failed = test_support::AllocationFailed();
    StopFailingAllocations();

    const size_t undelivered = manager.Stop(env.TickCount(), 600000).size();
    CReportStats& stats = center.GetStats();
    EXPECT_EQ(stats.Get(kFirstReport), queued ? 1u : 0u);
    EXPECT_EQ(stats.Get(kSucceedReport) + undelivered, queued ? 1u : 0u);
    if (!failed) break;
  }
  EXPECT_GT(rounds, 3u);
  EXPECT_LT(rounds, kMostAllocations);
}

}  // namespace
}  // namespace reportsdk
