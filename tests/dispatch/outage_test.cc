// The worker against a collector that fails as a whole, refuses a report, or
// asks with Retry-After to be left alone: the waits between rounds and the
// pause of the endpoint.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch/report_connect_fixture.h"

namespace reportsdk {
namespace {

using test_support::CollectorAction;
using test_support::CReportConnectTest;
using test_support::WaitUntil;

constexpr uint32_t kFirstDelayMs = 1000;
constexpr uint32_t kMaxDelayMs = 4000;
// Shorter than the shortest pause (80 % of the first delay).
constexpr uint32_t kWithinThePauseMs = 300;

class OutageTest : public CReportConnectTest {
 protected:
  OutageTest() { center_.GetPolicy().SetRetryDelays({kFirstDelayMs, kMaxDelayMs}); }

  size_t ErrorsStartingWith(const std::string& prefix) {
    size_t count = 0;
    for (const std::string& error : Errors()) count += error.compare(0, prefix.size(), prefix) == 0;
    return count;
  }
};

// Every round of the outage costs one report's four attempts and pauses the
// endpoint; once the collector is back, the report that goes first after the
// pause resumes the queue and everything arrives once.
TEST_F(OutageTest, AFailingCollectorPausesTheEndpointAndOneReportGoesFirst) {
  for (const char* guid : {"A", "B", "C"}) Post(guid);
  StartWorker();
  ASSERT_TRUE(WaitForCount(kFailReport, 1));
  // The round is counted failed just before the worker pauses the endpoint.
  ASSERT_TRUE(WaitUntil([&] { return queue_.IsPaused(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(kWithinThePauseMs));
  EXPECT_EQ(collector_.Requests().size(), 4u);

  ASSERT_TRUE(WaitForCount(kFailReport, 2));
  EXPECT_EQ(collector_.Requests().size(), 8u);
  collector_.SetDefaultAction(CollectorAction::Ok(false));
  ASSERT_TRUE(WaitForCount(kSucceedReport, 3));
  StopWorker();

  EXPECT_EQ(Count(kPausedReport), 2u);
  EXPECT_EQ(Count(kResumeReport), 2u);
  EXPECT_EQ(Count(kNormalLost), 0u);
  const std::vector<std::string> attempts = Attempts();
  ASSERT_EQ(attempts.size(), 11u);
  EXPECT_EQ(attempts[0], "A:1@collector.test");
  EXPECT_EQ(attempts[4], "B:1@collector.test");
  EXPECT_EQ(attempts[8], "C:1@collector.test");
  EXPECT_EQ(ErrorsStartingWith("pause:"), 2u);
  EXPECT_EQ(queue_.GetCount(), 0u);
}

// A report refused for itself waits for its next round but holds nobody up:
// the next report goes at once.
TEST_F(OutageTest, ARefusedReportWaitsForItsNextRoundAndPausesNothing) {
  collector_.SetDefaultAction(CollectorAction::Status(400, "Bad Request"));
  Post("A");
  Post("B");
  StartWorker();
  ASSERT_TRUE(WaitForCount(kFailReport, 2));
  EXPECT_FALSE(queue_.IsPaused());
  EXPECT_EQ(collector_.Requests().size(), 8u);
  EXPECT_EQ(Count(kResumeReport), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(kWithinThePauseMs));
  EXPECT_EQ(collector_.Requests().size(), 8u);
  EXPECT_EQ(ErrorsStartingWith("pause:"), 0u);
  StopWorker();
  // Waiting at the quit, they were not sent again and stay queued.
  EXPECT_EQ(collector_.Requests().size(), 8u);
  EXPECT_TRUE(worker_.TakeUndelivered().empty());
  for (const auto& report : queue_.TakeAll()) {
    EXPECT_EQ(report->generation, 2);
    EXPECT_GT(report->waitMs, 0u);
  }
}

// A 503 with Retry-After ends the round at its first attempt, and no attempt
// goes anywhere before the collector's time is up.
TEST_F(OutageTest, RetryAfterEndsTheRoundAndHoldsEveryAttemptThatLong) {
  collector_.Enqueue(CollectorAction::Raw(
      "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 2\r\nContent-Length: 0\r\n\r\n"));
  collector_.SetDefaultAction(CollectorAction::Ok(false));
  Post("A");
  Post("B");
  StartWorker();
  ASSERT_TRUE(WaitForCount(kFailReport, 1));
  const auto failed = std::chrono::steady_clock::now();
  EXPECT_EQ(collector_.Requests().size(), 1u);
  ASSERT_TRUE(WaitForCount(kSucceedReport, 1));
  // The system clock's steps: 16 ms on Windows.
  EXPECT_GE(std::chrono::steady_clock::now() - failed, std::chrono::milliseconds(1950));
  ASSERT_TRUE(WaitForCount(kSucceedReport, 2));
  StopWorker();
  EXPECT_EQ(Count(kPausedReport), 1u);
  EXPECT_EQ(Attempts()[1], "B:1@collector.test");
}

// A quit while the endpoint is paused makes no last send: it returns at once
// with the reports kept aside or, when still waiting, left in the queue.
TEST_F(OutageTest, AQuitDuringAPauseSendsNothingMore) {
  for (const char* guid : {"A", "B", "C"}) Post(guid);
  StartWorker();
  ASSERT_TRUE(WaitForCount(kFailReport, 1));
  ASSERT_TRUE(queue_.IsPaused());
  const auto quit = std::chrono::steady_clock::now();
  StopWorker();
  EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::milliseconds(kWithinThePauseMs));
  EXPECT_EQ(collector_.Requests().size(), 4u);
  EXPECT_EQ(worker_.TakeUndelivered().size(), 2u);
  const auto waiting = queue_.TakeAll();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]->guid(), "A");
  EXPECT_EQ(waiting[0]->generation, 2);
}

}  // namespace
}  // namespace reportsdk
