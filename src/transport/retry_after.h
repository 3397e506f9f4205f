#pragma once
// The Retry-After header of a response: how long the collector asks to be
// left alone.

#include <cstdint>
#include <string>

namespace reportsdk {

// The longest wait a Retry-After may ask for; a longer one is not honoured.
constexpr uint32_t kMaxRetryAfterSeconds = 24 * 60 * 60;

// The seconds from now that value asks for: delta-seconds ("120") or an
// IMF-fixdate HTTP-date ("Fri, 25 Dec 2026 14:00:00 GMT") against
// nowCalendar, calendar seconds since 1970. False, leaving *seconds alone,
// for an empty or unparsable value, a wait of 0 or a date not in the
// future, and a wait beyond kMaxRetryAfterSeconds. Pure: any thread.
bool ParseRetryAfter(const std::string& value, int64_t nowCalendar, uint32_t* seconds);

}  // namespace reportsdk
