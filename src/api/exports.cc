// The five exported functions. No exception crosses this boundary: a failure
// inside ends the call with false and the library goes on working.
#include "reportsdk.h"

#include <string>
#include <string_view>

#include "api/report_sdk.h"

namespace {

std::string TextOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

std::string_view ViewOf(const char* text) {
  return text != nullptr ? std::string_view(text) : std::string_view();
}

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
    // Viewed, not copied: Submit copies a report only once it knows that the
    // report fits one request.
    const std::string_view bytes =
        data != nullptr ? std::string_view(static_cast<const char*>(data), length)
                        : std::string_view();
    return reportsdk::CReportSDK::Instance().Submit(ViewOf(act), bytes, keepAlive);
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

REPORTSDK_API bool REPORTSDK_CALL SetReportConsent(bool given) {
  try {
    return reportsdk::CReportSDK::Instance().SetConsent(given);
  } catch (...) {
    return false;
  }
}

}  // extern "C"
