// The four exported functions. No exception crosses this boundary: a failure
// inside ends the call with false and the library goes on working.
#include "reportsdk.h"

#include <string>

#include "api/report_sdk.h"

namespace {

std::string TextOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

extern "C" {

REPORTSDK_API bool REPORTSDK_CALL StartReportSDK(const char* appkey, const char* ver,
                                                 const char* from) {
  try {
    return reportsdk::CReportSDK::Instance().Start(TextOf(appkey), TextOf(ver), TextOf(from));
  } catch (...) {
    return false;
  }
}

REPORTSDK_API bool REPORTSDK_CALL QuitReportSDK(void) {
  try {
    return reportsdk::CReportSDK::Instance().Quit();
  } catch (...) {
    return false;
  }
}

REPORTSDK_API bool REPORTSDK_CALL Report(const char* act, const void* data, uint32_t length,
                                         bool keepAlive) {
  try {
    std::string dataText;
    if (data != nullptr) dataText.assign(static_cast<const char*>(data), length);
    return reportsdk::CReportSDK::Instance().Submit(TextOf(act), dataText, keepAlive);
  } catch (...) {
    return false;
  }
}

REPORTSDK_API bool REPORTSDK_CALL SetKeepAliveTimeout(uint32_t seconds) {
  try {
    return reportsdk::CReportSDK::Instance().UpdateKeepAliveTimeout(
        reportsdk::KeepAliveSecondsToMs(seconds));
  } catch (...) {
    return false;
  }
}

}  // extern "C"
