/*
 * Checks which reports CActStrategy accepts and what priority it hands back. A report passes a
 * dropped-act check, then a sampling step for its own act, then a global sampling step, and each
 * sampling step works from a running count. The tests call Decide in sequence and compare the
 * accepted call numbers, then read the counters to see how far refused reports got. Results depend
 * on earlier calls, so each test builds a new strategy.
 */
#include "policy/act_strategy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace reportsdk {
namespace {

// The report numbers, from 1, that the strategy accepts out of count calls.
std::vector<uint32_t> AcceptedNumbers(CActStrategy* strategy, const std::string& act,
                                      uint32_t count) {
  // Numbering restarts at 1 on each call of this helper, while the strategy's own counters carry
  // on from where they were.
  std::vector<uint32_t> accepted;
  int32_t priority = 0;
  for (uint32_t n = 1; n <= count; ++n) {
    if (strategy->Decide(act, &priority)) accepted.push_back(n);
  }
  return accepted;
}

// Both ends are included: Range(1, 3) gives 1, 2, 3.
std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
  std::vector<uint32_t> numbers;
  for (uint32_t n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

std::vector<uint32_t> Join(std::vector<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

TEST(CActStrategyTest, DefaultsAcceptEverythingWithPriorityZero) {
  CActStrategy strategy;
  for (const char* act : {"login", "crash", "x"}) {
    // An unlikely start value shows that Decide writes the priority even for an act with no
    // settings.
    int32_t priority = -7;
    EXPECT_TRUE(strategy.Decide(act, &priority)) << act;
    EXPECT_EQ(priority, 0);
    EXPECT_FALSE(strategy.HasActCounter(act));
  }
  EXPECT_EQ(strategy.reportCounter(), 3u);
}

// The accepted counts are those whose remainder by 100 is at most 10. That gives 1 to 10, 100 with
// remainder 0, 101 to 110 and 200, so 10 + 1 + 10 + 1 = 22, slightly more than ten percent.
TEST(CActStrategyTest, PerActPercentageTenPassesTwentyTwoOfTwoHundred) {
  CActStrategy strategy;
  strategy.SetActPercentage("view", 10);
  EXPECT_EQ(AcceptedNumbers(&strategy, "view", 200),
            Join({Range(1, 10), {100}, Range(101, 110), {200}}));
  // Only the passing reports reached the global step.
  EXPECT_EQ(strategy.reportCounter(), 22u);
  // Other acts are not sampled.
  EXPECT_EQ(AcceptedNumbers(&strategy, "other", 5), Range(1, 5));
}

TEST(CActStrategyTest, GlobalPercentageFiftyPassesOneToFiftyAndTheHundredth) {
  CActStrategy strategy;
  strategy.SetGlobalPercentage(50);
  EXPECT_EQ(AcceptedNumbers(&strategy, "any", 100), Join({Range(1, 50), {100}}));
  // These calls are counts 101 to 200 for the strategy; the pattern repeats because only the
  // remainder by 100 matters.
  EXPECT_EQ(AcceptedNumbers(&strategy, "any", 100), Join({Range(1, 50), {100}}));
}

// An act percentage of 0 or less refuses before either counter moves, and one of 100 or more
// passes without creating an act counter. The global step differs: its counter moves for each
// report that reaches it, even when it refuses them all, hence 150 beside 0 accepted.
TEST(CActStrategyTest, PercentagesAtOrBeyondTheLimits) {
  struct LimitCase {
    int32_t actPercentage;
    int32_t globalPercentage;
    uint32_t accepted;           // of 150 reports
    bool actCounterCreated;
    uint32_t reportCounter;      // after 150 reports
  };
  const LimitCase cases[] = {
      {0, 100, 0, false, 0},
      {-5, 100, 0, false, 0},
      {100, 100, 150, false, 150},
      {250, 100, 150, false, 150},
      {100, 0, 0, false, 150},
      {100, -1, 0, false, 150},
      {100, 101, 150, false, 150},
      {1, 100, 3, true, 3},  // counts 1, 100 and 101
  };
  for (const LimitCase& c : cases) {
    CActStrategy strategy;
    strategy.SetActPercentage("act", c.actPercentage);
    strategy.SetGlobalPercentage(c.globalPercentage);
    EXPECT_EQ(AcceptedNumbers(&strategy, "act", 150).size(), c.accepted)
        << c.actPercentage << "/" << c.globalPercentage;
    EXPECT_EQ(strategy.HasActCounter("act"), c.actCounterCreated) << c.actPercentage;
    EXPECT_EQ(strategy.reportCounter(), c.reportCounter) << c.actPercentage;
  }
}

// At 50 percent the first five reports would pass sampling, so these refusals come from the drop
// rule alone. The priority is still handed back.
TEST(CActStrategyTest, DroppedActIsAlwaysRefusedWithoutMovingTheCounters) {
  CActStrategy strategy;
  strategy.SetDroppedAct("spam");
  strategy.SetActPercentage("spam", 50);
  strategy.SetActPriority("spam", 3);
  for (int i = 0; i < 5; ++i) {
    int32_t priority = 0;
    EXPECT_FALSE(strategy.Decide("spam", &priority));
    EXPECT_EQ(priority, 3);
  }
  EXPECT_EQ(strategy.reportCounter(), 0u);
  EXPECT_FALSE(strategy.HasActCounter("spam"));
  // Names compare byte for byte.
  int32_t priority = 0;
  EXPECT_TRUE(strategy.Decide("Spam", &priority));
  EXPECT_EQ(priority, 0);
}

TEST(CActStrategyTest, PriorityIsHandedBackOnEveryCallAcceptedOrNot) {
  CActStrategy strategy;
  strategy.SetActPriority("crash", -2);
  strategy.SetActPercentage("crash", 1);
  std::vector<bool> decisions;
  for (int i = 0; i < 3; ++i) {
    int32_t priority = 99;
    decisions.push_back(strategy.Decide("crash", &priority));
    EXPECT_EQ(priority, -2);
  }
  // Count 1 passes, 2 and 3 do not.
  EXPECT_EQ(decisions, (std::vector<bool>{true, false, false}));
}

// Count 1 is within the act's 50 percent, so the report goes on to the global step, which counts
// it and refuses it. The act's counter is not rolled back.
TEST(CActStrategyTest, ActRefusedAtTheGlobalStepHasAdvancedItsOwnCounter) {
  CActStrategy strategy;
  strategy.SetActPercentage("view", 50);
  strategy.SetGlobalPercentage(0);
  int32_t priority = 0;
  EXPECT_FALSE(strategy.Decide("view", &priority));
  EXPECT_TRUE(strategy.HasActCounter("view"));
  EXPECT_EQ(strategy.reportCounter(), 1u);
}

}  // namespace
}  // namespace reportsdk
