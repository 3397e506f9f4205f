/*
 * Turns a calendar time into the stamps of log lines and file names, and a millisecond count into
 * a calendar time. The string functions read the local clock through Env and format in a stack
 * buffer. CalendarTimeOf with AppendLineStamp does the same work without the clock call or the
 * string.
 */
#include "logging/timestamps.h"

namespace reportsdk {
namespace {

// Longer than any stamp: a year of five digits and a sign still fits.
constexpr size_t kStampCapacity = 40;

constexpr int64_t kMsPerDay = 86400000;

void AppendFileStamp(const platform::LocalTime& time, FixedText* text) {
  text->AppendSigned(time.year, 4);
  text->AppendSigned(time.month, 2);
  text->AppendSigned(time.day, 2);
  text->AppendSigned(time.hour, 2);
  text->AppendSigned(time.minute, 2);
  text->AppendSigned(time.second, 2);
  text->AppendSigned(time.milliseconds, 3);
}

// Runs format over a stack buffer, so that both stamps share the buffer handling and differ just
// in the function passed.
template <typename Format>
std::string StampOf(const platform::LocalTime& time, Format format) {
  char storage[kStampCapacity];
  FixedText text(storage, sizeof storage);
  format(time, &text);
  return std::string(text.data(), text.size());
}

// Rounds down where C++ division rounds towards zero, for a positive divisor. One millisecond
// before 1970 is thus day -1 with 86399999 ms left, not day 0 with a negative time.
int64_t FloorDivide(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return quotient * divisor > value ? quotient - 1 : quotient;
}

}  // namespace

std::string FileTimestamp(platform::Env* env) { return StampOf(env->LocalNow(), AppendFileStamp); }

std::string LineTimestamp(platform::Env* env) { return StampOf(env->LocalNow(), AppendLineStamp); }

void AppendLineStamp(const platform::LocalTime& time, FixedText* text) {
  text->AppendSigned(time.year, 4);
  text->Append("/", 1);
  text->AppendSigned(time.month, 2);
  text->Append("/", 1);
  text->AppendSigned(time.day, 2);
  text->Append(" ", 1);
  text->AppendSigned(time.hour, 2);
  text->Append(":", 1);
  text->AppendSigned(time.minute, 2);
  text->Append(":", 1);
  text->AppendSigned(time.second, 2);
  text->Append(".", 1);
  text->AppendSigned(time.milliseconds, 3);
  text->Append("\t", 1);
}

// Days to a civil date as in Howard Hinnant's chrono-compatible algorithms:
// eras of 400 years, each of 146097 days, counted from 0000-03-01.
platform::LocalTime CalendarTimeOf(int64_t milliseconds) {
  const int64_t days = FloorDivide(milliseconds, kMsPerDay);
  const int64_t msOfDay = milliseconds - days * kMsPerDay;
  // Moves day 0 from 1970-01-01 to 0000-03-01. Day 0 becomes 719468: era 4, day 135080 of it, year
  // 369, day 306 of that year.
  const int64_t shifted = days + 719468;
  const int64_t era = FloorDivide(shifted, 146097);
  const int64_t dayOfEra = shifted - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Years starting in March put the leap day last, so month lengths follow one formula. Day 306
  // gives month 10, which is January, and day 1.
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  // January and February belong to the next civil year: 369 + 1600 + 1 = 1970.
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return platform::LocalTime{static_cast<int>(year),
                             static_cast<int>(month),
                             static_cast<int>(day),
                             static_cast<int>(msOfDay / 3600000),
                             static_cast<int>(msOfDay / 60000 % 60),
                             static_cast<int>(msOfDay / 1000 % 60),
                             static_cast<int>(msOfDay % 1000)};
}

}  // namespace reportsdk
