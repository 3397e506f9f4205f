/*
 * Checks that CFallbackList picks an address from the environment's tick count and the list's size
 * alone. A fake environment sets the tick, which makes each pick predictable, and Replace swaps
 * the whole list between picks.
 */
#include "policy/fallback_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_env.h"

namespace reportsdk {
namespace {

using testing::FakeEnv;

const std::vector<std::string> kSeven = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4",
                                         "10.0.0.5", "10.0.0.6", "10.0.0.7"};

TEST(CFallbackListTest, PicksTheAddressAtTickModuloCount) {
  FakeEnv env;
  CFallbackList list(&env);
  list.Replace(kSeven);
  struct TickCase {
    uint32_t tick;
    size_t index;
  };
  // With 7 addresses, tick 1000 leaves 1000 - 994 = 6, and the largest tick, 4294967295, leaves 3,
  // which also covers the top of the unsigned range.
  const TickCase cases[] = {{0, 0}, {6, 6}, {7, 0}, {1000, 6}, {0xFFFFFFFFu, 3}};
  for (const TickCase& c : cases) {
    env.tickCount = c.tick;
    std::string out = "stale";
    list.PickFallbackAddress(&out);
    EXPECT_EQ(out, kSeven[c.index]) << c.tick;
    // No rotation state: the same tick gives the same address again.
    list.PickFallbackAddress(&out);
    EXPECT_EQ(out, kSeven[c.index]) << c.tick;
  }
}

// An empty list has no valid index and a remainder by 0 is undefined, so this case needs its own
// path. The output is cleared, not left at its old value, also when Replace empties a list that
// was filled.
TEST(CFallbackListTest, EmptyListGivesAnEmptyAddress) {
  FakeEnv env;
  env.tickCount = 12345;
  CFallbackList list(&env);
  std::string out = "stale";
  list.PickFallbackAddress(&out);
  EXPECT_EQ(out, "");

  list.Replace({"192.0.2.1"});
  list.PickFallbackAddress(&out);
  EXPECT_EQ(out, "192.0.2.1");
  list.Replace({});
  list.PickFallbackAddress(&out);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace reportsdk
