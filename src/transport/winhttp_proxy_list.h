#pragma once
// The proxy lists and bypass lists of the Windows proxy settings, read
// without Windows: what WinHTTP gives (the user's fixed proxy, the machine's
// default, the answer of WinHttpGetProxyForUrl) and what a PAC script
// returns, so that the same rules hold on every backend.

#include <string>

#include "transport/proxy_route.h"

namespace reportsdk {

// The route for a URL of the scheme (tls: https, else http) from a proxy
// list. Entries are separated by ';' (and, outside the PAC words, by white
// space); the first that applies wins:
// - "host:port" (perhaps "http://host:port"): every scheme;
// - "http=host:port", "https=host:port": that scheme only, others skipped;
// - PAC words: "PROXY host:port" or "HTTP host:port", and "DIRECT" (direct).
// Entries this library cannot use (SOCKS, an HTTPS proxy, text that is no
// proxy) are passed over; when one was seen and nothing usable follows the
// route is unreadable (direct, told as code 23). An empty list: direct.
ProxyRoute ParseWinHttpProxyList(const std::string& list, bool tls);

// Whether host is on a bypass list as WinHTTP and Internet Options write it:
// entries separated by ';', ',' or white space, compared without case;
// "<local>" matches a name without a dot, '*' any run of characters
// ("*.corp", "10.*"), anything else the host exactly. A leading "http://" or
// "https://" and brackets around an IPv6 address are ignored.
bool IsOnWinHttpBypassList(const std::string& list, const std::string& host);

}  // namespace reportsdk
