/*
 * Checks how a GUID record becomes text, with a fake generator for exact output and the system's
 * own for shape and distinctness.
 */
#include "content/guid_text.h"

#include <algorithm>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"

namespace reportsdk {
namespace {

// Hands out one fixed GUID, or leaves the record as it finds it (a failing
// generator), and notes whether the record arrived zeroed.
class FixedGuidEnv : public platform::EnvWrapper {
 public:
  FixedGuidEnv() : EnvWrapper(platform::Env::Default()) {}

  bool fail = false;
  platform::Guid guid = {};
  bool arrivedZeroed = false;

  void CreateGuid(platform::Guid* out) override {
    const platform::Guid zero = {};
    arrivedZeroed = out->data1 == zero.data1 && out->data2 == zero.data2 &&
                    out->data3 == zero.data3 &&
                    std::equal(std::begin(out->data4), std::end(out->data4), zero.data4);
    // The incoming record is examined before this overwrites it. On failure it stays as it came,
    // so the all-zero text depends on the caller having zeroed it.
    if (!fail) *out = guid;
  }
};

TEST(MakeGuidTextTest, FormatsTheFieldsInLowercaseGroups) {
  FixedGuidEnv env;
  // The first two bytes of data4 form the fourth group, 0001, and the other six form the last,
  // 23456789abff. Small values such as 0x01AB show that leading zeros are kept.
  env.guid = {0xDEADBEEF, 0x01AB, 0xCDEF, {0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xFF}};
  EXPECT_EQ(MakeGuidText(&env), "deadbeef-01ab-cdef-0001-23456789abff");
  EXPECT_TRUE(env.arrivedZeroed);
}

TEST(MakeGuidTextTest, FailingGeneratorGivesTheAllZeroText) {
  FixedGuidEnv env;
  env.fail = true;
  EXPECT_EQ(MakeGuidText(&env), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(env.arrivedZeroed);
}

TEST(MakeGuidTextTest, SystemGeneratorGivesDistinctWellFormedTexts) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  const std::string first = MakeGuidText();
  const std::string second = MakeGuidText();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace reportsdk
