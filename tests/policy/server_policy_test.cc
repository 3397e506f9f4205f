/*
 * Exercises the server policy through its setters and ShouldReport, with a CReportStats beside it
 * that shows what each refusal counted. Percentages are checked as exact totals over whole
 * hundreds of calls, so the tests need no tolerance for chance. The later tests add threads: one
 * probes whether the policy lock is free while a refusal is being counted, the other checks that
 * decisions made in parallel add up to the same totals.
 */
#include "policy/server_policy.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "support/fake_env.h"

namespace reportsdk {
namespace {

using testing::FakeEnv;

TEST(CServerPolicyTest, StartsWithTheBuiltInTableAndDefaults) {
  CReportStats stats;
  FakeEnv env;
  CServerPolicy policy(&stats, &env);

  EXPECT_EQ(policy.GetCollectorHost(), settings::kCollectorHost);
  // The getter has to return a reference to one lasting string, so that two calls give the same
  // address.
  EXPECT_EQ(&policy.GetCollectorHost(), &policy.GetCollectorHost());
  EXPECT_EQ(policy.GetKeepAliveTimeoutMs(), 60000u);
  // 700 is a multiple of 7, so tick counts 700 to 706 are expected to pick entries 0 to 6 in
  // order, by either route.
  for (uint32_t tick = 0; tick < 7; ++tick) {
    env.tickCount = tick + 700;
    std::string viaPolicy;
    std::string viaList;
    policy.PickFallbackAddress(&viaPolicy);
    policy.GetFallbackAddresses()->PickFallbackAddress(&viaList);
    EXPECT_EQ(viaPolicy, settings::kFallbackAddresses[tick]);
    EXPECT_EQ(viaList, viaPolicy);
  }
}

TEST(CServerPolicyTest, KeepAliveTimeoutIsStored) {
  CReportStats stats;
  CServerPolicy policy(&stats);
  for (uint32_t value : {5000u, 0u, 0xFFFFFFFFu}) {
    policy.SetKeepAliveTimeoutMs(value);
    EXPECT_EQ(policy.GetKeepAliveTimeoutMs(), value);
  }
}

TEST(CServerPolicyTest, RefusalsCountStrategyLostAndNothingElse) {
  CReportStats stats;
  CServerPolicy policy(&stats);
  policy.SetDroppedAct("spam");
  policy.SetActPriority("spam", 4);
  policy.SetActPercentage("view", 10);

  int32_t priority = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(policy.ShouldReport("spam", &priority));
    EXPECT_EQ(priority, 4);
  }
  int accepted = 0;
  // At 10 percent, 11 of every 100 calls pass, so 200 calls give 22 accepted and 178 refused.
  for (int i = 0; i < 200; ++i) accepted += policy.ShouldReport("view", &priority) ? 1 : 0;
  EXPECT_EQ(accepted, 22);
  EXPECT_TRUE(policy.ShouldReport("login", &priority));
  EXPECT_EQ(priority, 0);

  EXPECT_EQ(stats.Get(kStrategyLost), 3u + 178u);
  for (int counter = 0; counter < kStatCounterCount; ++counter) {
    if (counter != kStrategyLost) {
      EXPECT_EQ(stats.Get(StatCounter(counter)), 0u) << counter;
    }
  }

  // The global percentage also stops an act that has no rule of its own, which brings the count
  // from 181 to 182.
  policy.SetGlobalPercentage(0);
  EXPECT_FALSE(policy.ShouldReport("login", &priority));
  EXPECT_EQ(stats.Get(kStrategyLost), 182u);
}

// Counts a refusal only after checking, from another thread, whether the
// policy lock is free at that moment. A probe that finds it held waits until
// the policy releases it, so joining the probes afterwards always ends.
class LockWatchingStats : public CReportStats {
 public:
  CServerPolicy* policy = nullptr;
  std::vector<bool> policyLockFreeAtIncrement;
  std::vector<std::thread> probes;

  void Increment(StatCounter counter) override {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    CServerPolicy* watched = policy;
    // The probe shares ownership of the promise because it may still be blocked when the wait
    // below gives up and Increment returns.
    probes.emplace_back([watched, done] {
      watched->GetKeepAliveTimeoutMs();
      done->set_value();
    });
    policyLockFreeAtIncrement.push_back(finished.wait_for(std::chrono::seconds(20)) ==
                                        std::future_status::ready);
    CReportStats::Increment(counter);
  }
};

TEST(CServerPolicyTest, StrategyLostIsCountedAfterThePolicyLockIsReleased) {
  LockWatchingStats stats;
  CServerPolicy policy(&stats);
  // The two objects refer to each other, so this pointer is set after construction, but before the
  // first refusal, whose probe calls through it.
  stats.policy = &policy;
  policy.SetDroppedAct("spam");

  int32_t priority = 0;
  EXPECT_FALSE(policy.ShouldReport("spam", &priority));
  // Joined while the policy still exists, and before the vector is destroyed, since destroying a
  // joinable std::thread ends the program.
  for (std::thread& probe : stats.probes) probe.join();

  EXPECT_EQ(stats.policyLockFreeAtIncrement, std::vector<bool>{true});
  EXPECT_EQ(stats.Get(kStrategyLost), 1u);
}

TEST(CServerPolicyTest, ConcurrentDecisionsLoseNoCount) {
  CReportStats stats;
  CServerPolicy policy(&stats);
  policy.SetGlobalPercentage(50);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  std::vector<std::thread> threads;
  std::vector<int> accepted(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&policy, &accepted, t] {
      int32_t priority = 0;
      // Each thread adds to its own element of a vector sized beforehand, so the tallies need no
      // lock.
      for (int i = 0; i < kPerThread; ++i) accepted[t] += policy.ShouldReport("act", &priority);
    });
  }
  for (std::thread& thread : threads) thread.join();

  // 1000 reports in all: 51 of every 100 pass, whoever made them.
  int total = 0;
  for (int count : accepted) total += count;
  EXPECT_EQ(total, 510);
  EXPECT_EQ(stats.Get(kStrategyLost), 490u);
}

}  // namespace
}  // namespace reportsdk
