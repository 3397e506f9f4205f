#pragma once
// Local wall-clock stamps with milliseconds, for log lines and for the name of
// a log file that could claim no slot.

#include <string>

#include "platform/env.h"

namespace reportsdk {

// 17 digits: year, month, day, hour, minute, second, milliseconds.
std::string FileTimestamp(platform::Env* env);
// "yyyy/mm/dd hh:mm:ss.mmm" and a tab, 24 characters.
std::string LineTimestamp(platform::Env* env);

}  // namespace reportsdk
