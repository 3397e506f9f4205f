#pragma once
// Local wall-clock stamps with milliseconds, for log lines and for the name of
// a log file that could claim no slot.

#include <cstdint>
#include <string>

#include "logging/fixed_text.h"
#include "platform/env.h"

namespace reportsdk {

// 17 digits: year, month, day, hour, minute, second, milliseconds.
std::string FileTimestamp(platform::Env* env);
// "yyyy/mm/dd hh:mm:ss.mmm" and a tab, 24 characters.
std::string LineTimestamp(platform::Env* env);

// The stamp of LineTimestamp for the given time, without a clock call and
// without allocating.
void AppendLineStamp(const platform::LocalTime& time, FixedText* text);
// The calendar date and time of a count of milliseconds since 1970 in the
// proleptic Gregorian calendar, computed without any clock, time-zone or C
// runtime call: UTC milliseconds plus a known local offset give the local
// time with no lock taken.
platform::LocalTime CalendarTimeOf(int64_t milliseconds);

}  // namespace reportsdk
