#include "logging/timestamps.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/scripted_env.h"

namespace reportsdk {
namespace {

using testing::ScriptedEnv;

TEST(TimestampsTest, FormatTheLocalTimeWithZeroPadding) {
  struct StampCase {
    platform::LocalTime time;
    const char* file;
    const char* line;
  };
  const StampCase cases[] = {
      {{2024, 3, 5, 7, 8, 9, 10}, "20240305070809010", "2024/03/05 07:08:09.010\t"},
      {{1999, 12, 31, 23, 59, 59, 999}, "19991231235959999", "1999/12/31 23:59:59.999\t"},
      {{2001, 1, 1, 0, 0, 0, 0}, "20010101000000000", "2001/01/01 00:00:00.000\t"},
  };
  ScriptedEnv env;
  for (const StampCase& c : cases) {
    env.localTime = c.time;
    EXPECT_EQ(FileTimestamp(&env), c.file);
    EXPECT_EQ(LineTimestamp(&env), c.line);
  }
}

TEST(TimestampsTest, RealClockGivesTheFixedWidths) {
  const std::string file = FileTimestamp(platform::Env::Default());
  const std::string line = LineTimestamp(platform::Env::Default());
  EXPECT_TRUE(std::regex_match(file, std::regex("\\d{17}"))) << file;
  EXPECT_TRUE(std::regex_match(line, std::regex("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\t")))
      << line;
}

}  // namespace
}  // namespace reportsdk
