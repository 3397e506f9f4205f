#pragma once
// One lookup of the Windows proxy for one URL, as WinHTTP gives it: the
// user's settings (or the machine's default), then WPAD or the PAC script
// when they ask for it, else the fixed proxy and its bypass list. Blocking;
// the finder (system_proxy_finder.h) runs it on a thread of its own.

#include <cstdint>
#include <string>

#include "platform/env.h"
#include "transport/proxy_route.h"

namespace reportsdk {

// A proxy list this library cannot use (only SOCKS, say): ERROR_INVALID_DATA.
constexpr uint32_t kProxyListUnusable = 13;

struct SystemProxyAnswer {
  ProxyRoute route;
  // 0: the route is what the settings say (a proxy, or direct). Otherwise the
  // system's code of what failed, and the route is direct and unreadable.
  uint32_t error = 0;
  // What failed: "settings", "autodetect", "autoconfig", "list" or "lookup"
  // (the lookup did not end in time, or could not be started).
  std::string stage;
};

// url is what the connection's request would be sent to
// ("http://host:port/"); host is its host, for the bypass list.
SystemProxyAnswer LookUpSystemProxy(platform::Env* env, const std::string& url,
                                    const std::string& host, bool tls);

// The answer of a lookup that failed at stage with error.
SystemProxyAnswer FailedProxyLookup(uint32_t error, const std::string& stage);

}  // namespace reportsdk
