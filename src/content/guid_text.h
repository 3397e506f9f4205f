#pragma once
// The text form of a new GUID: the session id, the id of every request and
// the first field of every error-log line.

#include <cstddef>
#include <string>

#include "platform/env.h"

namespace reportsdk {

constexpr size_t kGuidTextLength = 36;

// 36 lowercase hex characters in 8-4-4-4-12 groups, no braces. The generator's
// result is not looked at: the GUID is zeroed first, so a failing generator
// gives the all-zero text.
std::string MakeGuidText(platform::Env* env = platform::Env::Default());

}  // namespace reportsdk
