#pragma once
// The proxy settings and PAC / WPAD answers of WinHTTP, with winhttp.dll
// loaded at run time by the first call, so that the library imports nothing
// of it and a host whose reports never need a proxy never loads it. Any
// thread; the calls block for as long as WinHTTP does.

#include <cstdint>
#include <string>

#include "platform/env.h"

namespace reportsdk {
namespace platform {

uint32_t ReadWinHttpSettings(WinHttpProxySettings* settings);
uint32_t FindWinHttpProxyForUrl(const std::string& url, const WinHttpProxySettings& settings,
                                std::string* proxy, std::string* bypass);

}  // namespace platform
}  // namespace reportsdk
