/*
 * Turns a Retry-After value into a bounded number of seconds. A leading digit selects the plain
 * count; anything else must be a date, which is converted to seconds since 1970 and compared with
 * the caller's clock. Both forms then pass the same range check, and the output is written only on
 * success.
 */
#include "transport/retry_after.h"

namespace reportsdk {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly count digits at text[at].
bool ReadDigits(const std::string& text, size_t at, size_t count, int64_t* value) {
  if (at + count > text.size()) return false;
  int64_t number = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return false;
    number = number * 10 + (text[i] - '0');
  }
  *value = number;
  return true;
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // The year is counted from March, so a leap day falls at its end and the month formula needs no
  // special case. For 1970-01-01 the year becomes 1969, era 4, year of era 369 and day of year
  // 306; that gives day 135080 of the era, and 584388 + 135080 - 719468 is 0.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// "Sun, 06 Nov 1994 08:49:37 GMT": the one form that senders must use.
bool ParseImfFixdate(const std::string& text, int64_t* calendar) {
  static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length is tested first, so the fixed positions indexed after it all exist.
  if (text.size() != 29 || text.compare(3, 2, ", ") != 0 || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.compare(25, 4, " GMT") != 0) {
    return false;
  }
  // The weekday must be one of the seven names, but it is not compared with the date.
  bool dayKnown = false;
  for (const char* day : kDays) dayKnown = dayKnown || text.compare(0, 3, day) == 0;
  int64_t month = 0;
  for (int64_t i = 0; i < 12; ++i) {
    if (text.compare(8, 3, kMonths[i]) == 0) month = i + 1;
  }
  int64_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!dayKnown || month == 0 || !ReadDigits(text, 5, 2, &day) || !ReadDigits(text, 12, 4, &year) ||
      !ReadDigits(text, 17, 2, &hour) || !ReadDigits(text, 20, 2, &minute) ||
      !ReadDigits(text, 23, 2, &second)) {
    return false;
  }
  // Second 60 admits a leap second, which counts as the first second of the next minute.
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  *calendar = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

}  // namespace

bool ParseRetryAfter(const std::string& value, int64_t nowCalendar, uint32_t* seconds) {
  if (value.empty()) return false;
  int64_t wait = 0;
  // A sign is no digit, so "-5" goes to the date branch and fails there on its length.
  if (IsDigit(value[0])) {
    // Ten digits already pass the bound; more are read no further.
    if (value.size() > 10 || !ReadDigits(value, 0, value.size(), &wait)) return false;
  } else {
    int64_t date = 0;
    if (!ParseImfFixdate(value, &date)) return false;
    wait = date - nowCalendar;
  }
  // A past date gives a negative wait, which the signed type keeps until it is refused here. 86400
  // passes and 86401 does not.
  if (wait <= 0 || wait > kMaxRetryAfterSeconds) return false;
  *seconds = static_cast<uint32_t>(wait);
  return true;
}

}  // namespace reportsdk
