#pragma once
// The key a report of this build carries: the MD5 digest of the act, the
// report time's text and the build's key constant, in that order. The
// content tests pin that order and the default constant with a key worked
// out outside the product; every other test checks the keys it sees against
// this one helper.

#include <string>

#include "build_settings.h"
#include "content/md5.h"

namespace reportsdk {
namespace testing {

inline std::string ReportKey(const std::string& act, const std::string& timeText) {
  return Md5Hex(act + timeText + settings::kKeyConstant);
}

}  // namespace testing
}  // namespace reportsdk
