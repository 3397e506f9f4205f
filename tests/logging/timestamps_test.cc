#include "logging/timestamps.h"

#include <cstdio>
#include <ctime>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_env.h"

namespace reportsdk {
namespace {

using testing::FakeEnv;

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
  FakeEnv env;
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

// The stamps were made with these formats; the fixed-storage formatting must
// give the same text for every value, also the ones a clock never shows.
TEST(TimestampsTest, StampsAreThePrintfFormatsOfEveryField) {
  const platform::LocalTime times[] = {
      {2024, 3, 5, 7, 8, 9, 10},   {30827, 12, 31, 23, 59, 59, 999}, {1601, 1, 1, 0, 0, 0, 0},
      {-5, -1, 0, -10, 100, 7, -999}, {0, 0, 0, 0, 0, 0, 0},
  };
  FakeEnv env;
  for (const platform::LocalTime& time : times) {
    char file[64];
    char line[64];
    std::snprintf(file, sizeof file, "%04d%02d%02d%02d%02d%02d%03d", time.year, time.month,
                  time.day, time.hour, time.minute, time.second, time.milliseconds);
    std::snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d.%03d\t", time.year,
                  time.month, time.day, time.hour, time.minute, time.second, time.milliseconds);
    env.localTime = time;
    EXPECT_EQ(FileTimestamp(&env), file);
    EXPECT_EQ(LineTimestamp(&env), line);
    char storage[64];
    FixedText text(storage, sizeof storage);
    AppendLineStamp(time, &text);
    EXPECT_EQ(std::string(text.data(), text.size()), line);
  }
}

bool SameTime(const platform::LocalTime& a, const platform::LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.milliseconds == b.milliseconds;
}

TEST(TimestampsTest, CalendarTimeOfMillisecondsSince1970) {
  struct CalendarCase {
    int64_t milliseconds;
    platform::LocalTime time;
  };
  const CalendarCase cases[] = {
      {0, {1970, 1, 1, 0, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59, 999}},
      {1709622489010, {2024, 3, 5, 7, 8, 9, 10}},
      {951782400000, {2000, 2, 29, 0, 0, 0, 0}},            // a leap day of a 400-year
      {4107542399999, {2100, 2, 28, 23, 59, 59, 999}},      // 2100 is no leap year
      {4107542400000, {2100, 3, 1, 0, 0, 0, 0}},
      {-11644473600000, {1601, 1, 1, 0, 0, 0, 0}},          // where FILETIME begins
      {253402300799999, {9999, 12, 31, 23, 59, 59, 999}},
  };
  for (const CalendarCase& c : cases) {
    EXPECT_TRUE(SameTime(CalendarTimeOf(c.milliseconds), c.time)) << c.milliseconds;
  }
  // Every day from 1970 to 2037 against the C runtime's own UTC calendar,
  // as far as a 32-bit time_t of the 32-bit Windows runtime reaches.
  for (int64_t day = 0; day < 24850; ++day) {
    const int64_t ms = day * 86400000 + 45296789;  // 12:34:56.789
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    const std::tm* utc = std::gmtime(&seconds);
    ASSERT_NE(utc, nullptr);
    const platform::LocalTime expected{utc->tm_year + 1900, utc->tm_mon + 1, utc->tm_mday,
                                       utc->tm_hour, utc->tm_min, utc->tm_sec, 789};
    ASSERT_TRUE(SameTime(CalendarTimeOf(ms), expected)) << day;
  }
}

// What the process-end line relies on: the system clock plus the local
// offset is the local time that the usual stamps show.
TEST(TimestampsTest, SystemClockAndLocalOffsetGiveTheLocalTime) {
  platform::Env* env = platform::Env::Default();
  bool same = false;
  // A retry covers a minute that turns between the two readings.
  for (int attempt = 0; attempt < 3 && !same; ++attempt) {
    const platform::LocalTime local = env->LocalNow();
    const platform::LocalTime computed =
        CalendarTimeOf(env->SystemTimeMs() + env->LocalOffsetMs());
    same = local.year == computed.year && local.month == computed.month &&
           local.day == computed.day && local.hour == computed.hour &&
           local.minute == computed.minute;
  }
  EXPECT_TRUE(same);
}

}  // namespace
}  // namespace reportsdk
